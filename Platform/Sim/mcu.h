// The HAL-level microcontroller model: the chip as the vendor-layer functions of this folder see
// and change it. Clock tree, SysTick, NVIC, the UARTs, GPIO, RTC and ICACHE, the record of every
// vendor call, and the faults injected into them. It runs on the bench's scheduler and drives the
// bench's lines (wiring.h); the vendor-layer functions reach it through mcu(), since a C API has
// no context pointer. Nothing else needs it: peers see only the scheduler and their lines.
//
// Time moves only inside platform calls (HAL_GetTick, HAL_Delay, HAL_UART_Transmit, the
// oscillator start-up, __WFI); the firmware's own code in between takes none. After the events
// of each instant the model takes the interrupts they raised (Deliver), running the firmware's
// handlers synchronously, honouring NVIC enables, priorities and PRIMASK.
#ifndef SIM_MCU_H
#define SIM_MCU_H

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "Engine/scheduler.h"
#include "Engine/wiring.h"
#include "Platform/Sim/failable.h"
#include "Platform/Sim/mcu_nvic.h"
#include "Platform/Sim/mcu_systick.h"
#include "stm32wbaxx_hal.h"

namespace sim {

// One vendor call the firmware made. Arguments are widened to 32 bits; pointers are not kept.
struct Call {
  std::string_view name;
  Nanos t;
  std::array<uint32_t, 3> args;
};

// What a UART holds that the vendor handle does not: the peripheral's registers.
struct UartRegisters {
  bool configured = false;  // HAL_UART_Init done, not de-initialised
  uint32_t baud = 0;
  uint32_t tx_fifo_threshold = 0;
  uint32_t rx_fifo_threshold = 0;
  bool fifo_enabled = false;
  bool rx_armed = false;  // receive interrupt enabled for the handle below
  UART_HandleTypeDef* rx_handle = nullptr;
  bool rdr_full = false;  // a character waits in the receive register
  uint8_t rdr = 0;
  bool overrun = false;
  uint32_t overruns = 0;
};

// A UART and where it is wired: its receiver hears the line, and it raises its interrupt request
// while reception is armed and a character (or an overrun) waits. The receiver's state changes
// only through the calls below, so the request always follows it.
class UartPort : public UartRegisters, public UartReceiver {
 public:
  // `nvic` null: a port whose interrupt this board does not raise. Its overruns are noted, under
  // `name`, in `notes`.
  UartPort(RCC_GateTypeDef gate, const bool& clock_on, UartWire* wire, Nvic* nvic, IRQn_Type irq,
           std::string_view name, Notes& notes);
  UartPort(const UartPort&) = delete;
  UartPort& operator=(const UartPort&) = delete;

  RCC_GateTypeDef gate() const { return gate_; }
  UartWire* wire() const { return wire_; }
  // The rate set up; the line runs at it from now on.
  void SetBaud(uint32_t rate);
  void Reset();

  // Disarms reception and empties the receive register, as re-writing the control registers
  // does.
  void StopReceiver();
  // Arms reception for `handle`.
  void Arm(UART_HandleTypeDef* handle);
  void Disarm();
  // Takes the character waiting in the receive register, if there is one.
  bool TakeChar(uint8_t* value);
  // Clears the overrun flag; whether it was set.
  bool TakeOverrun();

  // A receiver that is not set up, or whose clock is off, hears nothing. A character that finds
  // the receive register full is lost (an overrun), and the trace says so.
  void OnCharArrived(uint8_t value) override;

 private:
  void UpdateRequest();

  RCC_GateTypeDef gate_;
  const bool& clock_on_;
  UartWire* wire_;
  Nvic* nvic_;
  IRQn_Type irq_;
  std::string_view name_;
  Notes& notes_;
};

// Told after each peripheral's interrupt handler has run.
class HandlerObserver {
 public:
  virtual ~HandlerObserver() = default;
  virtual void AfterHandler(IRQn_Type irq) = 0;
};

struct GpioPort {
  uint16_t odr = 0;
  std::array<GPIO_InitTypeDef, 16> config{};  // as last set by HAL_GPIO_Init; zero: reset state
  std::array<bool, 16> configured{};
};

class Mcu : private InterruptCheck {
  // First, as the ports below raise its requests.
  class Nvic nvic_;

 public:
  Mcu(Scheduler& scheduler, Wiring& wiring);
  ~Mcu() override;
  Mcu(const Mcu&) = delete;
  Mcu& operator=(const Mcu&) = delete;

  // Power-on reset: every peripheral in its reset state, records and faults cleared.
  void Reset();

  // ----- time as the firmware spends it
  // Moves time to the next event or the next tick, whichever is first. Under coarse time the
  // step lets at most `max_ticks` ticks pass (a delay that knows how long it has left ends on
  // time).
  void Step(uint32_t max_ticks = UINT32_MAX);
  // The CPU busy for `d`, interrupts running meanwhile.
  void Spend(Nanos d) { scheduler_.AdvanceTo(scheduler_.Now() + d); }
  // One reading of the tick by the firmware (HAL_GetTick) from the call site `site`. A reading
  // costs kPollCost of CPU time, the pass of a polling loop on the chip, unless the one before
  // came from the same site with nothing else in between (no other vendor call, no interrupt):
  // the firmware is polling, and the reading waits for the next event or tick, so that a wait on
  // a silent line costs a reading per millisecond instead of thousands. So the first reading of
  // a wait (its start) returns the tick in force, as on the chip, not the next one a millisecond
  // later. After a received character the next kFastPolls readings all cost kPollCost, so that
  // a loop draining the receive buffer, which makes no vendor call, runs at the chip's pace.
  uint32_t PollTick(const void* site = nullptr);
  // The board has no instructions to count: these are what the image spends on the chip's core
  // at 64 MHz (the image emulator's figures), and they keep the two boards' traces within a
  // millisecond of each other over the scenario library. A pass of a polling loop: the reading,
  // the loop's own test and, while draining, a byte of the ring buffer and the keyword scan,
  // about 250 instructions. A transmission: the call and the way of its first character to it
  // (the console puts each character by a call of its own, formatted by printf), about 140.
  static constexpr Nanos kPollCost = 4 * kMicrosecond;
  static constexpr Nanos kTransmitCallCost = 2200;
  static constexpr uint32_t kFastPolls = 2000;
  // The vendor layer's millisecond counter; setting it lets a run cross its wrap.
  void SetTick(uint32_t tick) { tick_ = tick; }
  uint32_t Tick() const { return tick_; }
  uint64_t GetTickCalls() const { return get_tick_calls_; }
  // The firmware's idle and fatal loops (firmware_if.h): the firmware has parked, and the run
  // ends at once, whatever the peers still have scheduled.
  [[noreturn]] void WaitForInterrupt();
  // Coarse time, for a fuzzing harness: while no interrupt waits and nothing is scheduled before
  // them, each step lets up to `idle_ticks` ticks pass at once, all but the last counted without
  // running the tick's handler (the firmware's only counts), so a wait ends up to that many ms
  // late, with nothing else that could have happened in it; every reading steps, and the
  // kCoarseFastPolls fast readings after a character each cost kCoarsePollCost, still draining
  // twice as fast as a line at 115,200 baud fills. Off (0) by default: the pace of the chip.
  void set_coarse_time(uint32_t idle_ticks) { idle_stride_ = idle_ticks; }
  static constexpr Nanos kCoarsePollCost = 40 * kMicrosecond;
  static constexpr uint32_t kCoarseFastPolls = 50;  // 2 ms of them

  // ----- interrupts
  bool Primask() const { return nvic_.Primask(); }
  void SetPrimask(bool masked);
  const NvicLine& Nvic(IRQn_Type irq) const { return nvic_.Line(irq); }
  NvicLine& Nvic(IRQn_Type irq) { return nvic_.Line(irq); }
  uint32_t PriorityGrouping() const { return nvic_.PriorityGrouping(); }
  void SetPriorityGrouping(uint32_t group) { nvic_.SetPriorityGrouping(group); }
  // Runs every interrupt that is due and pre-empts the current priority.
  void Deliver();
  // Null for none.
  void SetHandlerObserver(HandlerObserver* observer) { handler_observer_ = observer; }

  // ----- SysTick
  bool SysTickRunning() const { return systick_.Running(); }
  uint32_t SysTickReload() const { return systick_.Reload(); }
  Nanos SysTickPeriod() const { return systick_.Period(); }
  void ConfigureSysTick(uint32_t hclk_hz) { systick_.Configure(hclk_hz); }

  // ----- clocks
  struct Clocks {
    uint32_t sysclk = HSI_VALUE;
    uint32_t hclk = HSI_VALUE;
    uint32_t hclk5 = HSI_VALUE;
    uint32_t pclk1 = HSI_VALUE;
    uint32_t pclk2 = HSI_VALUE;
    uint32_t pclk7 = HSI_VALUE;
    uint32_t pll_r = 0;
    uint32_t flash_latency = 0;
    uint32_t voltage_scaling = 0;
    bool hse_on = false;
    bool lsi_on = false;
    bool pll_on = false;
    std::array<bool, RCC_GATE_COUNT> gates{};
    RCC_OscInitTypeDef osc{};
    RCC_ClkInitTypeDef clk{};
    std::vector<RCC_PeriphCLKInitTypeDef> periph;  // every kernel-clock selection, in order
  } clocks;

  // ----- peripherals
  UartPort usart1;
  UartPort lpuart1;
  UartPort* Port(const USART_TypeDef* instance);
  // Sends one character from `port` on its line, blocking until its stop bit is out.
  void TransmitChar(UartPort& port, uint8_t value);
  std::array<GpioPort, 3> gpio;  // A, B, C
  GpioPort* Gpio(const GPIO_TypeDef* instance);
  // The bench's line at pin `pin` of port `port` (0 for A); null where nothing is wired.
  PinLine* LineAt(uint32_t port, unsigned pin) const { return gpio_lines_[port][pin]; }
  struct Rtc {
    bool initialised = false;
    RTC_InitTypeDef init{};
    RTC_PrivilegeStateTypeDef privilege{};
    bool privilege_set = false;
    bool wakeup_running = false;
    uint32_t wakeup_counter = 0;
    uint32_t wakeup_clock = 0;
  } rtc;
  struct Icache {
    bool enabled = false;
    uint32_t associativity = 0;
  } icache;

  // ----- records
  std::vector<Call> calls;
  void set_recording(bool on) { recording_ = on; }
  void Record(std::string_view name, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0);
  // Calls of `name` so far, in order.
  std::vector<Call> CallsOf(std::string_view name) const;

  // ----- fault injection
  struct Fault {
    Failable call;
    unsigned nth;  // 0 for every call
  };
  // Makes every call of `call` fail with HAL_ERROR, or only its `nth` call (1-based), counted
  // from power-on. The named form throws std::invalid_argument for a call that cannot fail.
  void Fail(Failable call, unsigned nth = 0);
  void Fail(std::string_view name, unsigned nth = 0);
  // Records the call and tells whether it must fail.
  bool Enter(Failable call, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0);
  // The faults set since power-on that never struck: their call not made at all, or made fewer
  // than `nth` times. A run given one did not show the failure path it was meant to.
  std::vector<Fault> Unstruck() const;
  // The calls of `call` made since power-on.
  unsigned CallCount(Failable call) const { return call_counts_[static_cast<size_t>(call)]; }

 private:
  void TakeInterrupts() override { Deliver(); }

  Scheduler& scheduler_;
  SysTick systick_;
  HandlerObserver* handler_observer_ = nullptr;
  std::array<std::array<PinLine*, 16>, 3> gpio_lines_{};

  // The ticks a step of coarse time may let pass uncounted: none but in coarse time, and none
  // that would end after the next event.
  uint32_t QuietTicks(uint32_t max_ticks) const;

  uint32_t tick_ = 0;
  uint64_t get_tick_calls_ = 0;
  uint32_t fast_polls_left_ = 0;
  uint32_t idle_stride_ = 0;
  // What the polling rule compares: vendor calls and interrupts so far, and the last reading.
  uint64_t progress_ = 0;
  uint64_t last_poll_progress_ = 0;
  const void* last_poll_site_ = nullptr;

  bool recording_ = true;
  std::vector<Fault> faults_;
  std::array<unsigned, kFailableCount> call_counts_{};
};

namespace detail {
extern Mcu* installed_mcu;
[[noreturn]] void NoMcuInstalled();
}  // namespace detail

// The model the vendor-layer functions act on: the one a Board has installed.
inline Mcu& mcu() {
  if (detail::installed_mcu == nullptr) {
    detail::NoMcuInstalled();
  }
  return *detail::installed_mcu;
}
// Makes `m` (or, with null, none) the model of the vendor layer.
void InstallMcu(Mcu* m);

}  // namespace sim

#endif  // SIM_MCU_H
