// The simulated board: the microcontroller's peripherals as the firmware sees them through the
// vendor-layer API, running in virtual time.
//
// Time is a 64-bit nanosecond count that moves only inside platform calls (HAL_GetTick,
// HAL_Delay, HAL_UART_Transmit, __WFI). Moving it fires the due events in time order: the SysTick
// interrupt, bytes arriving on USART1 and the timers of whatever is wired to the board. Interrupt
// handlers are the firmware's own and run synchronously, honouring NVIC enables, priorities and
// PRIMASK. Nothing here reads the wall clock: lte-sim --realtime keeps device time in step with it
// through the pacer (SetPacer).
#ifndef SIM_BOARD_H
#define SIM_BOARD_H

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <queue>
#include <string>
#include <string_view>
#include <vector>

#include "stm32wbaxx_hal.h"

namespace sim {

using Nanos = uint64_t;
constexpr Nanos kMicrosecond = 1000;
constexpr Nanos kMillisecond = 1000 * kMicrosecond;
constexpr Nanos kSecond = 1000 * kMillisecond;

// How a run of the firmware ended.
enum class Ending {
  kIdle,       // waiting for interrupts that can never change anything again
  kFatal,      // waiting with interrupts masked: the fatal stop
  kTimeLimit,  // device time reached the limit set for the run
};

// Thrown out of the firmware when it has parked for good (or the time limit struck); the code
// that started the firmware catches it.
struct Parked {
  Ending how;
};

// Lines the board records with timestamps.
enum class Signal : uint8_t { kPB0, kPB4, kPB7, kPB15, kUsart1Tx, kUsart1Rx, kLpuart1Tx };
constexpr int kSignalCount = 7;
std::string_view SignalName(Signal s);

struct PinEdge {
  Nanos t;
  Signal signal;
  uint8_t level;
};

// One character on a serial line: start bit at `t`, 10 bit times at `baud`.
struct UartChar {
  Nanos t;
  Signal signal;
  uint8_t value;
  uint32_t baud;
};

// One vendor call the firmware made. Arguments are widened to 32 bits; pointers are not kept.
struct Call {
  std::string_view name;
  Nanos t;
  std::array<uint32_t, 3> args;
};

// Sees the board's activity as it happens (the --trace output, for one).
class Observer {
 public:
  virtual ~Observer() = default;
  virtual void OnPin(const PinEdge& edge) = 0;
  virtual void OnUartChar(const UartChar& c) = 0;
  virtual void OnNote(Nanos t, std::string_view text) = 0;
};

// The far end of USART1: it hears every character the board sends.
class UartPeer {
 public:
  virtual ~UartPeer() = default;
  // Called when the stop bit of `value` has been sent.
  virtual void OnCharFromBoard(uint8_t value) = 0;
};

// Something wired to port B's output lines.
class PinListener {
 public:
  virtual ~PinListener() = default;
  virtual void OnPinChange(GPIO_TypeDef* port, uint16_t pin, bool level) = 0;
};

// Per-port serial state that the vendor handle does not hold: the peripheral's registers.
struct UartPort {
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
  Nanos line_free_at = 0;  // end of the character on the wire towards the board
};

struct GpioPort {
  uint16_t odr = 0;
  std::array<GPIO_InitTypeDef, 16> config{};  // as last set by HAL_GPIO_Init; zero: reset state
  std::array<bool, 16> configured{};
};

struct NvicLine {
  bool enabled = false;
  uint32_t preempt = 0;
  uint32_t sub = 0;
};

class Board {
 public:
  // Power-on reset: time 0, every peripheral in its reset state, records and faults cleared.
  void Reset();

  // ----- time
  Nanos Now() const { return now_; }
  // Runs `fn` at device time `at` (not earlier than now). Events at the same time run in the
  // order they were scheduled.
  void Schedule(Nanos at, std::function<void()> fn);
  // Moves time to `t`, firing every due event and interrupt on the way.
  void AdvanceTo(Nanos t);
  // Moves time to the next event or the next tick, whichever is first.
  void Step();
  // One reading of the tick by the firmware (HAL_GetTick). After a received character, the next
  // kFastPolls readings each cost kPollCost of CPU time, so a loop that drains what arrived runs
  // at the pace of the chip; after that a reading waits for the next event or tick, so that a
  // wait on a silent line costs one step per millisecond instead of thousands.
  uint32_t PollTick();
  static constexpr Nanos kPollCost = kMicrosecond;
  static constexpr uint32_t kFastPolls = 2000;
  // Ends the run with Ending::kTimeLimit when device time would pass `t`.
  void SetTimeLimit(Nanos t) { time_limit_ = t; }
  // Sets the millisecond counter, e.g. to run through its wrap.
  void SetTick(uint32_t tick) { tick_ = tick; }
  uint32_t Tick() const { return tick_; }
  uint64_t GetTickCalls() const { return get_tick_calls_; }
  // Called with the new device time each time it moves forward, before the events due then fire,
  // so that a pacer which blocks until the wall clock catches up lets them happen on time. Kept
  // across Reset, like the console sink; an empty function removes it.
  void SetPacer(std::function<void(Nanos)> pacer) { pacer_ = std::move(pacer); }

  // ----- interrupts
  bool Primask() const { return primask_; }
  void SetPrimask(bool masked);
  const NvicLine& Nvic(IRQn_Type irq) const;
  NvicLine& Nvic(IRQn_Type irq);
  uint32_t PriorityGrouping() const { return priority_grouping_; }
  void SetPriorityGrouping(uint32_t group) { priority_grouping_ = group; }
  // Called by the firmware's own idle loops.
  void WaitForInterrupt();
  // Marks SysTick pending and runs whatever interrupts are due.
  void PendSysTick();
  // Runs every pending, enabled interrupt that pre-empts the current priority.
  void Deliver();

  // ----- SysTick
  bool SysTickRunning() const { return systick_period_ != 0; }
  uint32_t SysTickReload() const { return systick_reload_; }
  Nanos SysTickPeriod() const { return systick_period_; }
  void ConfigureSysTick(uint32_t hclk_hz);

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
  std::array<GpioPort, 3> gpio;  // A, B, C
  GpioPort* Gpio(const GPIO_TypeDef* instance);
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

  // ----- what is wired to the board
  void AttachUsart1Peer(UartPeer* peer) { usart1_peer_ = peer; }
  UartPeer* Usart1Peer() const { return usart1_peer_; }
  void AttachPinListener(PinListener* l) { pin_listener_ = l; }
  PinListener* GetPinListener() const { return pin_listener_; }
  void AttachObserver(Observer* o) { observer_ = o; }
  Observer* GetObserver() const { return observer_; }
  // The peer starts sending `value` towards the board as soon as its line is free; the board's
  // receiver has it 10 bit times later.
  void SendToUsart1(uint8_t value);
  // Sends one character from the board on `port`, blocking until its stop bit is out.
  void TransmitChar(UartPort& port, Signal signal, uint8_t value);
  // Every character sent on LPUART1 also goes here (lte-sim writes it to standard output).
  void SetConsoleSink(std::function<void(uint8_t)> sink) { console_sink_ = std::move(sink); }
  void Note(std::string_view text);

  // ----- records
  std::string console;  // every character sent on LPUART1
  std::vector<Call> calls;
  std::vector<PinEdge> pin_edges;
  std::vector<UartChar> uart_chars;
  void set_recording(bool on) { recording_ = on; }
  void Record(std::string_view name, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0);
  void RecordPin(Signal signal, bool level);
  // Calls of `name` so far, in order.
  std::vector<Call> CallsOf(std::string_view name) const;

  // ----- fault injection
  // Makes every call of `name` fail with HAL_ERROR, or only its `nth` call (1-based).
  void Fail(std::string_view name, unsigned nth = 0);
  // The vendor calls that can be made to fail.
  static const std::vector<std::string_view>& FailableCalls();
  // Records the call and tells whether it must fail.
  bool Enter(std::string_view name, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0);

 private:
  struct Event {
    Nanos t;
    uint64_t seq;
    std::function<void()> fn;
    bool operator>(const Event& o) const { return t != o.t ? t > o.t : seq > o.seq; }
  };
  struct Fault {
    std::string name;
    unsigned nth;
  };

  Nanos NextDeadline() const;
  // Sets device time to `t` and tells the pacer when that moves it forward.
  void MoveTimeTo(Nanos t);
  void FireDue();
  void RunHandler(int priority, void (*handler)());
  int Priority(IRQn_Type irq) const;
  bool Usart1Requesting() const;
  void ReceiveUsart1Char();

  Nanos now_ = 0;
  Nanos time_limit_ = ~Nanos{0};
  uint64_t seq_ = 0;
  std::priority_queue<Event, std::vector<Event>, std::greater<>> events_;

  uint32_t tick_ = 0;
  uint64_t get_tick_calls_ = 0;
  uint32_t fast_polls_left_ = 0;
  uint32_t systick_reload_ = 0;
  Nanos systick_period_ = 0;
  Nanos next_systick_ = 0;
  bool systick_pending_ = false;
  uint32_t systick_hclk_ = 0;

  bool primask_ = false;
  int active_priority_ = 256;  // thread mode: below every interrupt
  uint32_t priority_grouping_ = 0;
  NvicLine systick_line_;
  std::array<NvicLine, 128> nvic_{};

  std::deque<UartChar> usart1_wire_;  // sent towards the board, not yet arrived
  UartPeer* usart1_peer_ = nullptr;
  PinListener* pin_listener_ = nullptr;
  Observer* observer_ = nullptr;
  std::function<void(uint8_t)> console_sink_;
  std::function<void(Nanos)> pacer_;

  bool recording_ = true;
  std::vector<Fault> faults_;
  std::vector<std::pair<std::string_view, unsigned>> call_counts_;
};

// The one board of this process.
Board& board();

// Bit-exact duration of `bits` bit times at `baud`, rounded to the nanosecond.
inline Nanos BitTimes(uint64_t bits, uint32_t baud) { return (bits * kSecond + baud / 2) / baud; }

}  // namespace sim

#endif  // SIM_BOARD_H
