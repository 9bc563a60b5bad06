#include "Platform/Sim/mcu.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <stdexcept>
#include <string>

#include "Engine/link_losses.h"
#include "firmware_if.h"

namespace sim {

namespace detail {

Mcu* installed_mcu = nullptr;

void NoMcuInstalled() {
  std::fputs("the firmware called the vendor layer with no board to run on\n", stderr);
  std::abort();
}

}  // namespace detail

void InstallMcu(Mcu* m) { detail::installed_mcu = m; }

// ----- UART

UartPort::UartPort(RCC_GateTypeDef gate, const bool& clock_on, UartWire* wire, Nvic* nvic,
                   IRQn_Type irq, std::string_view name, Notes& notes)
    : gate_(gate),
      clock_on_(clock_on),
      wire_(wire),
      nvic_(nvic),
      irq_(irq),
      name_(name),
      notes_(notes) {
  if (wire_ != nullptr) {
    wire_->AttachReceiver(this);
  }
}

void UartPort::SetBaud(uint32_t rate) {
  baud = rate;
  if (wire_ != nullptr) {
    wire_->SetBaud(rate);
  }
}

void UartPort::Reset() {
  static_cast<UartRegisters&>(*this) = UartRegisters{};
  UpdateRequest();
}

void UartPort::StopReceiver() {
  rx_armed = false;
  rx_handle = nullptr;
  rdr_full = false;
  overrun = false;
  UpdateRequest();
}

void UartPort::Arm(UART_HandleTypeDef* handle) {
  rx_handle = handle;
  rx_armed = true;
  UpdateRequest();
}

void UartPort::Disarm() {
  rx_armed = false;
  UpdateRequest();
}

bool UartPort::TakeChar(uint8_t* value) {
  if (!rdr_full) {
    return false;
  }
  *value = rdr;
  rdr_full = false;
  UpdateRequest();
  return true;
}

bool UartPort::TakeOverrun() {
  const bool was = overrun;
  overrun = false;
  UpdateRequest();
  return was;
}

void UartPort::OnCharArrived(uint8_t value) {
  if (!configured || !clock_on_) {
    return;
  }
  if (rdr_full) {
    overrun = true;
    ++overruns;
    notes_.Note(OverrunNote(name_, overruns));
  } else {
    rdr = value;
    rdr_full = true;
  }
  UpdateRequest();
}

void UartPort::UpdateRequest() {
  if (nvic_ != nullptr) {
    nvic_->SetRequest(irq_, rx_armed && (rdr_full || overrun));
  }
}

// ----- the model

Mcu::Mcu(Scheduler& scheduler, Wiring& wiring)
    : usart1(RCC_GATE_USART1, clocks.gates[RCC_GATE_USART1], wiring.AtUart(Uart::kUsart1), &nvic_,
             USART1_IRQn, "USART1", wiring),
      lpuart1(RCC_GATE_LPUART1, clocks.gates[RCC_GATE_LPUART1], wiring.AtUart(Uart::kLpuart1),
              nullptr, USART1_IRQn, "LPUART1", wiring),
      scheduler_(scheduler),
      systick_(scheduler, nvic_) {
  // The vector table of this board: the interrupts it raises and the firmware handlers they run.
  // The console port never receives, so its interrupt is never raised.
  const sim::Nvic::Vector kVectors[] = {
      {SysTick_IRQn, SysTick_Handler},
      {USART1_IRQn, USART1_IRQHandler},
  };
  for (const sim::Nvic::Vector& v : kVectors) {
    nvic_.Connect(v);
  }
  for (size_t port = 0; port < gpio_lines_.size(); ++port) {
    for (size_t pin = 0; pin < gpio_lines_[port].size(); ++pin) {
      gpio_lines_[port][pin] = wiring.AtGpio(static_cast<uint8_t>(port), static_cast<uint8_t>(pin));
    }
  }
  scheduler_.SetInterruptCheck(this);
}

Mcu::~Mcu() {
  scheduler_.SetInterruptCheck(nullptr);
  if (detail::installed_mcu == this) {
    InstallMcu(nullptr);
  }
}

void Mcu::Reset() {
  nvic_.Reset();
  clocks = Clocks{};
  usart1.Reset();
  lpuart1.Reset();
  gpio = {};
  rtc = Rtc{};
  icache = Icache{};
  calls.clear();
  systick_.Reset();
  tick_ = 0;
  get_tick_calls_ = 0;
  fast_polls_left_ = 0;
  progress_ = last_poll_progress_ = 0;
  last_poll_site_ = nullptr;
  idle_stride_ = 0;
  recording_ = true;
  faults_.clear();
  call_counts_ = {};
}

// ----- time

uint32_t Mcu::QuietTicks(uint32_t max_ticks) const {
  const uint32_t stride = std::min(idle_stride_, max_ticks);
  if (stride <= 1 || !systick_.Running() || nvic_.Primask() || nvic_.PeripheralRequesting()) {
    return 0;
  }
  const Nanos event = systick_.NextOtherEvent();
  const Nanos tick = systick_.NextPeriodEnd();
  if (event == kNever) {
    return stride - 1;
  }
  if (event < tick) {
    return 0;
  }
  // Only the periods that end by the event: it still finds the tick where it would have.
  const Nanos periods = (event - tick) / systick_.Period();
  return static_cast<uint32_t>(std::min<Nanos>(periods, stride - 1));
}

void Mcu::Step(uint32_t max_ticks) {
  const uint32_t quiet = QuietTicks(max_ticks);
  if (quiet > 0) {
    systick_.Skip(quiet);
    tick_ += quiet;
  }
  Nanos next = scheduler_.NextEventTime();
  if (next == kNever) {
    next = (scheduler_.Now() / kMillisecond + 1) * kMillisecond;  // let a tick's time pass
  }
  scheduler_.AdvanceTo(next);
}

uint32_t Mcu::PollTick(const void* site) {
  ++get_tick_calls_;
  // Coarse time keeps a step per reading: the fuzzing harness wants speed, not the chip's pace.
  const bool polling =
      idle_stride_ > 1 || (site == last_poll_site_ && progress_ == last_poll_progress_);
  last_poll_site_ = site;
  if (fast_polls_left_ > 0) {
    --fast_polls_left_;
    Spend(idle_stride_ > 1 ? kCoarsePollCost : kPollCost);
  } else if (polling) {
    Step();
  } else {
    Spend(kPollCost);
  }
  last_poll_progress_ = progress_;
  return tick_;
}

void Mcu::WaitForInterrupt() {
  // Whatever a peer still has scheduled (a timer of a modem session that has ended, a line due
  // in a day) could at most raise an interrupt whose data nothing reads any more.
  throw Parked{nvic_.Primask() ? Ending::kFatal : Ending::kIdle};
}

// ----- interrupts

void Mcu::SetPrimask(bool masked) {
  nvic_.SetPrimask(masked);
  if (!masked) {
    Deliver();
  }
}

void Mcu::Deliver() {
  for (int entry = nvic_.Next(); entry != sim::Nvic::kNone; entry = nvic_.Next()) {
    const IRQn_Type irq = nvic_.vector(entry).irq;
    if (irq >= 0) {
      // The firmware has a character to deal with: fast readings to drain it.
      fast_polls_left_ = idle_stride_ > 1 ? kCoarseFastPolls : kFastPolls;
    }
    ++progress_;
    nvic_.Run(entry);
    if (irq >= 0 && handler_observer_ != nullptr) {
      handler_observer_->AfterHandler(irq);
    }
  }
}

// ----- peripherals

UartPort* Mcu::Port(const USART_TypeDef* instance) {
  if (instance == USART1) {
    return &usart1;
  }
  if (instance == LPUART1) {
    return &lpuart1;
  }
  return nullptr;
}

void Mcu::TransmitChar(UartPort& port, uint8_t value) {
  if (port.wire() != nullptr) {
    port.wire()->BoardStarts(value, port.baud);
  }
  Spend(BitTimes(10, port.baud));
  if (port.wire() != nullptr) {
    port.wire()->BoardSent(value);
  }
}

GpioPort* Mcu::Gpio(const GPIO_TypeDef* instance) {
  if (instance == GPIOA) {
    return &gpio[0];
  }
  if (instance == GPIOB) {
    return &gpio[1];
  }
  if (instance == GPIOC) {
    return &gpio[2];
  }
  return nullptr;
}

// ----- records

void Mcu::Record(std::string_view name, uint32_t a, uint32_t b, uint32_t c) {
  ++progress_;
  if (recording_) {
    calls.push_back(Call{name, scheduler_.Now(), {a, b, c}});
  }
}

std::vector<Call> Mcu::CallsOf(std::string_view name) const {
  std::vector<Call> out;
  std::copy_if(calls.begin(), calls.end(), std::back_inserter(out),
               [name](const Call& c) { return c.name == name; });
  return out;
}

// ----- faults

void Mcu::Fail(Failable call, unsigned nth) { faults_.push_back({call, nth}); }

void Mcu::Fail(std::string_view name, unsigned nth) {
  const std::optional<Failable> call = FailableNamed(name);
  if (!call) {
    throw std::invalid_argument("not a failable vendor call: " + std::string(name));
  }
  Fail(*call, nth);
}

std::vector<Mcu::Fault> Mcu::Unstruck() const {
  std::vector<Fault> out;
  for (const Fault& f : faults_) {
    const unsigned made = CallCount(f.call);
    if (made == 0 || made < f.nth) {
      out.push_back(f);
    }
  }
  return out;
}

bool Mcu::Enter(Failable call, uint32_t a, uint32_t b, uint32_t c) {
  Record(NameOf(call), a, b, c);
  // Counted from power-on, so that "the N-th call" means the same whenever the fault was set.
  const unsigned n = ++call_counts_[static_cast<size_t>(call)];
  if (faults_.empty()) {
    return false;
  }
  return std::any_of(faults_.begin(), faults_.end(),
                     [&](const Fault& f) { return f.call == call && (f.nth == 0 || f.nth == n); });
}

}  // namespace sim
