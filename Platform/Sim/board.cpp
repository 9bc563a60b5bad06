// Time, interrupts, records and faults of the simulated board, and the vendor calls of the core:
// tick, delay, interrupt controller and the intrinsics.
#include "board.h"

#include <algorithm>

// The firmware's handlers, as the vector table would name them.
extern "C" void SysTick_Handler(void);
extern "C" void USART1_IRQHandler(void);

namespace sim {

std::string_view SignalName(Signal s) {
  static constexpr std::string_view kNames[kSignalCount] = {
      "PB0", "PB4", "PB7", "PB15", "USART1_TX", "USART1_RX", "LPUART1_TX"};
  return kNames[static_cast<int>(s)];
}

Board& board() {
  static Board instance;
  return instance;
}

void Board::Reset() {
  // Keep what is wired to the board; everything on it starts afresh.
  UartPeer* peer = usart1_peer_;
  PinListener* pins = pin_listener_;
  Observer* observer = observer_;
  auto sink = std::move(console_sink_);
  auto pacer = std::move(pacer_);
  *this = Board();
  usart1_peer_ = peer;
  pin_listener_ = pins;
  observer_ = observer;
  console_sink_ = std::move(sink);
  pacer_ = std::move(pacer);
}

// ----- time

void Board::Schedule(Nanos at, std::function<void()> fn) {
  events_.push(Event{std::max(at, now_), seq_++, std::move(fn)});
}

Nanos Board::NextDeadline() const {
  Nanos next = ~Nanos{0};
  if (!events_.empty()) {
    next = events_.top().t;
  }
  if (SysTickRunning()) {
    next = std::min(next, next_systick_);
  }
  return next;
}

void Board::FireDue() {
  if (SysTickRunning() && next_systick_ <= now_) {
    systick_pending_ = true;  // ticks missed while masked collapse into one, as on the chip
    next_systick_ += systick_period_;
  }
  while (!events_.empty() && events_.top().t <= now_) {
    auto fn = std::move(const_cast<Event&>(events_.top()).fn);
    events_.pop();
    fn();
  }
}

void Board::MoveTimeTo(Nanos t) {
  const bool forward = t > now_;
  now_ = t;
  if (forward && pacer_) {
    pacer_(now_);
  }
}

void Board::AdvanceTo(Nanos t) {
  for (;;) {
    const Nanos deadline = NextDeadline();
    if (deadline > t) {
      break;
    }
    if (deadline > time_limit_) {
      MoveTimeTo(time_limit_);
      throw Parked{Ending::kTimeLimit};
    }
    MoveTimeTo(std::max(now_, deadline));
    FireDue();
    Deliver();
  }
  if (t > time_limit_) {
    MoveTimeTo(time_limit_);
    throw Parked{Ending::kTimeLimit};
  }
  MoveTimeTo(std::max(now_, t));
}

void Board::Step() {
  Nanos next = NextDeadline();
  if (next == ~Nanos{0}) {
    next = (now_ / kMillisecond + 1) * kMillisecond;  // nothing scheduled: let a tick's time pass
  }
  AdvanceTo(next);
}

uint32_t Board::PollTick() {
  ++get_tick_calls_;
  if (fast_polls_left_ > 0) {
    --fast_polls_left_;
    AdvanceTo(now_ + kPollCost);
  } else {
    Step();
  }
  return tick_;
}

// ----- interrupts

void Board::SetPrimask(bool masked) {
  primask_ = masked;
  if (!masked) {
    Deliver();
  }
}

const NvicLine& Board::Nvic(IRQn_Type irq) const {
  return irq == SysTick_IRQn ? systick_line_ : nvic_.at(static_cast<size_t>(irq));
}

NvicLine& Board::Nvic(IRQn_Type irq) {
  return irq == SysTick_IRQn ? systick_line_ : nvic_.at(static_cast<size_t>(irq));
}

int Board::Priority(IRQn_Type irq) const { return static_cast<int>(Nvic(irq).preempt); }

bool Board::Usart1Requesting() const {
  return nvic_[USART1_IRQn].enabled && usart1.rx_armed && (usart1.rdr_full || usart1.overrun);
}

void Board::RunHandler(int priority, void (*handler)()) {
  const int interrupted = active_priority_;
  active_priority_ = priority;
  handler();
  active_priority_ = interrupted;
}

void Board::Deliver() {
  while (!primask_) {
    int best = active_priority_;
    void (*handler)() = nullptr;
    // On equal priority the lower exception number wins: SysTick before USART1.
    if (systick_pending_ && Priority(SysTick_IRQn) < best) {
      best = Priority(SysTick_IRQn);
      handler = SysTick_Handler;
    }
    if (Usart1Requesting() && Priority(USART1_IRQn) < best) {
      best = Priority(USART1_IRQn);
      handler = USART1_IRQHandler;
    }
    if (handler == nullptr) {
      return;
    }
    if (handler == SysTick_Handler) {
      systick_pending_ = false;
    } else {
      fast_polls_left_ = kFastPolls;  // the firmware has a character to deal with
    }
    RunHandler(best, handler);
  }
}

void Board::PendSysTick() {
  systick_pending_ = true;
  Deliver();
}

void Board::WaitForInterrupt() {
  if (primask_) {
    throw Parked{Ending::kFatal};
  }
  // Only the tick can ever fire again, and it changes nothing the firmware still looks at.
  if (events_.empty() && !Usart1Requesting()) {
    throw Parked{Ending::kIdle};
  }
  Step();
}

void Board::ConfigureSysTick(uint32_t hclk_hz) {
  systick_hclk_ = hclk_hz;
  systick_reload_ = hclk_hz / 1000U - 1U;
  systick_period_ = (static_cast<Nanos>(systick_reload_) + 1U) * kSecond / hclk_hz;
  next_systick_ = now_ + systick_period_;
}

// ----- serial lines

UartPort* Board::Port(const USART_TypeDef* instance) {
  if (instance == USART1) {
    return &usart1;
  }
  if (instance == LPUART1) {
    return &lpuart1;
  }
  return nullptr;
}

GpioPort* Board::Gpio(const GPIO_TypeDef* instance) {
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

void Board::SendToUsart1(uint8_t value) {
  const uint32_t baud = usart1.baud != 0 ? usart1.baud : 115200U;
  const Nanos start = std::max(now_, usart1.line_free_at);
  usart1.line_free_at = start + BitTimes(10, baud);
  // Characters on the wire arrive in the order sent; the event only needs to take the oldest, so
  // it captures nothing but the board and fits std::function's inline storage.
  usart1_wire_.push_back(UartChar{start, Signal::kUsart1Rx, value, baud});
  Schedule(usart1.line_free_at, [this] { ReceiveUsart1Char(); });
}

void Board::ReceiveUsart1Char() {
  const UartChar c = usart1_wire_.front();
  usart1_wire_.pop_front();
  if (recording_) {
    uart_chars.push_back(c);
  }
  if (observer_ != nullptr) {
    observer_->OnUartChar(c);
  }
  // A receiver that is not set up, or whose clock is off, hears nothing.
  if (!usart1.configured || !clocks.gates[RCC_GATE_USART1]) {
    return;
  }
  if (usart1.rdr_full) {
    usart1.overrun = true;
    ++usart1.overruns;
  } else {
    usart1.rdr = c.value;
    usart1.rdr_full = true;
  }
}

void Board::TransmitChar(UartPort& port, Signal signal, uint8_t value) {
  const UartChar c{now_, signal, value, port.baud};
  if (recording_) {
    uart_chars.push_back(c);
  }
  if (observer_ != nullptr) {
    observer_->OnUartChar(c);
  }
  AdvanceTo(now_ + BitTimes(10, port.baud));
  if (signal == Signal::kLpuart1Tx) {
    console.push_back(static_cast<char>(value));
    if (console_sink_) {
      console_sink_(value);
    }
  } else if (usart1_peer_ != nullptr) {
    usart1_peer_->OnCharFromBoard(value);
  }
}

void Board::Note(std::string_view text) {
  if (observer_ != nullptr) {
    observer_->OnNote(now_, text);
  }
}

// ----- records

void Board::Record(std::string_view name, uint32_t a, uint32_t b, uint32_t c) {
  if (recording_) {
    calls.push_back(Call{name, now_, {a, b, c}});
  }
}

void Board::RecordPin(Signal signal, bool level) {
  const PinEdge edge{now_, signal, static_cast<uint8_t>(level)};
  if (recording_) {
    pin_edges.push_back(edge);
  }
  if (observer_ != nullptr) {
    observer_->OnPin(edge);
  }
}

std::vector<Call> Board::CallsOf(std::string_view name) const {
  std::vector<Call> out;
  std::copy_if(calls.begin(), calls.end(), std::back_inserter(out),
               [name](const Call& c) { return c.name == name; });
  return out;
}

// ----- faults

const std::vector<std::string_view>& Board::FailableCalls() {
  static const std::vector<std::string_view> kCalls = {
      "HAL_Init",
      "HAL_UART_Init",
      "HAL_UART_DeInit",
      "HAL_UARTEx_SetTxFifoThreshold",
      "HAL_UARTEx_SetRxFifoThreshold",
      "HAL_UARTEx_DisableFifoMode",
      "HAL_UART_Transmit",
      "HAL_UART_Receive_IT",
      "HAL_PWREx_ControlVoltageScaling",
      "HAL_RCC_OscConfig",
      "HAL_RCC_ClockConfig",
      "HAL_RCCEx_PeriphCLKConfig",
      "HAL_RTC_Init",
      "HAL_RTCEx_PrivilegeModeSet",
      "HAL_RTCEx_SetWakeUpTimer",
      "HAL_ICACHE_ConfigAssociativityMode",
      "HAL_ICACHE_Enable",
  };
  return kCalls;
}

void Board::Fail(std::string_view name, unsigned nth) {
  faults_.push_back({std::string(name), nth});
}

bool Board::Enter(std::string_view name, uint32_t a, uint32_t b, uint32_t c) {
  Record(name, a, b, c);
  // Counted from power-on, so that "the N-th call" means the same whenever the fault was set.
  auto count = std::find_if(call_counts_.begin(), call_counts_.end(),
                            [name](const auto& e) { return e.first == name; });
  if (count == call_counts_.end()) {
    call_counts_.emplace_back(name, 0);
    count = call_counts_.end() - 1;
  }
  const unsigned n = ++count->second;
  if (faults_.empty()) {
    return false;
  }
  return std::any_of(faults_.begin(), faults_.end(),
                     [&](const Fault& f) { return f.name == name && (f.nth == 0 || f.nth == n); });
}

}  // namespace sim

using sim::board;

// ----- vendor calls: tick and delay

extern "C" HAL_StatusTypeDef HAL_Init(void) {
  if (board().Enter("HAL_Init")) {
    return HAL_ERROR;
  }
  HAL_NVIC_SetPriorityGrouping(NVIC_PRIORITYGROUP_4);
  board().ConfigureSysTick(board().clocks.hclk);
  board().Nvic(SysTick_IRQn).preempt = TICK_INT_PRIORITY;
  board().Nvic(SysTick_IRQn).enabled = true;
  HAL_MspInit();
  return HAL_OK;
}

extern "C" void HAL_IncTick(void) { board().SetTick(board().Tick() + 1U); }

extern "C" uint32_t HAL_GetTick(void) { return board().PollTick(); }

// The vendor's delay: at least Delay + 1 ticks counted from the current tick, so a pause started
// just after a tick lasts Delay + 1 ms and one started just before it a little over Delay ms.
extern "C" void HAL_Delay(uint32_t Delay) {
  sim::Board& b = board();
  b.Record("HAL_Delay", Delay);
  const uint32_t start = b.Tick();
  uint32_t wait = Delay;
  if (wait < HAL_MAX_DELAY) {
    wait += 1U;
  }
  while (b.Tick() - start < wait) {
    b.Step();
  }
}

// ----- interrupt controller and intrinsics

extern "C" void HAL_NVIC_SetPriorityGrouping(uint32_t PriorityGroup) {
  board().Record("HAL_NVIC_SetPriorityGrouping", PriorityGroup);
  board().SetPriorityGrouping(PriorityGroup);
}

extern "C" void HAL_NVIC_SetPriority(IRQn_Type IRQn, uint32_t PreemptPriority,
                                     uint32_t SubPriority) {
  board().Record("HAL_NVIC_SetPriority", static_cast<uint32_t>(IRQn), PreemptPriority, SubPriority);
  sim::NvicLine& line = board().Nvic(IRQn);
  line.preempt = PreemptPriority & 0xFU;
  line.sub = SubPriority;
}

extern "C" void HAL_NVIC_EnableIRQ(IRQn_Type IRQn) {
  board().Record("HAL_NVIC_EnableIRQ", static_cast<uint32_t>(IRQn));
  if (IRQn >= 0) {
    board().Nvic(IRQn).enabled = true;
    board().Deliver();
  }
}

extern "C" void HAL_NVIC_DisableIRQ(IRQn_Type IRQn) {
  board().Record("HAL_NVIC_DisableIRQ", static_cast<uint32_t>(IRQn));
  if (IRQn >= 0) {
    board().Nvic(IRQn).enabled = false;
  }
}

extern "C" void __disable_irq(void) {
  board().Record("__disable_irq");
  board().SetPrimask(true);
}

extern "C" void __enable_irq(void) {
  board().Record("__enable_irq");
  board().SetPrimask(false);
}

extern "C" void __WFI(void) { board().WaitForInterrupt(); }
