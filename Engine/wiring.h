// The wiring of the bench: every line between the microcontroller and the world, one row each in
// kLines, and the lines themselves with their observers. Moving a line to another pin is a change
// of its row; the microcontroller model routes its pins by this table, the peers ask for lines by
// what they carry, and the trace and the VCD take their names from it.
#ifndef SIM_WIRING_H
#define SIM_WIRING_H

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "Engine/lines.h"
#include "Engine/scheduler.h"

namespace sim {

// What each line carries; the order of kLines, which is also the order of the VCD's variables.
enum class Signal : uint8_t {
  kModemStart,
  kModemEnable,
  kStatusLed,
  kModemPowerKey,
  kModemLinkTx,  // board to modem
  kModemLinkRx,  // modem to board
  kConsoleTx,
};
constexpr int kSignalCount = 7;

// The microcontroller's UARTs that lines can leave from.
enum class Uart : uint8_t { kUsart1, kLpuart1 };
constexpr int kUartCount = 2;

// Where a line leaves the microcontroller: a GPIO pin, or a UART's transmit or receive pin.
struct McuPin {
  enum class Kind : uint8_t { kGpio, kUartTx, kUartRx };
  Kind kind;
  uint8_t port;  // kGpio: 0 for port A, 1 for B, ...
  uint8_t pin;   // kGpio: the pin number
  Uart uart;     // kUartTx, kUartRx
};
constexpr McuPin GpioPin(char port, uint8_t pin) {
  return {McuPin::Kind::kGpio, static_cast<uint8_t>(port - 'A'), pin, Uart::kUsart1};
}
constexpr McuPin UartTx(Uart uart) { return {McuPin::Kind::kUartTx, 0, 0, uart}; }
constexpr McuPin UartRx(Uart uart) { return {McuPin::Kind::kUartRx, 0, 0, uart}; }

struct LineRow {
  Signal signal;
  McuPin pin;                   // where it leaves the microcontroller
  std::string_view wired_to;    // what is at its other end
  std::string_view trace_name;  // in --trace
  std::string_view vcd_name;    // in the --vcd file
};

inline constexpr LineRow kLines[kSignalCount] = {
    // clang-format off
    // signal                MCU pin                 wired to            trace        VCD
    {Signal::kModemStart,    GpioPin('B', 0),        "EG91 start pulse", "PB0",       "PB0"},
    {Signal::kModemEnable,   GpioPin('B', 4),        "EG91 enable",      "PB4",       "PB4"},
    {Signal::kStatusLed,     GpioPin('B', 7),        "status LED",       "PB7",       "PB7"},
    {Signal::kModemPowerKey, GpioPin('B', 15),       "EG91 PWRKEY",      "PB15",      "PB15"},
    {Signal::kModemLinkTx,   UartTx(Uart::kUsart1),  "EG91 RXD",         "USART1 >",  "USART1_TX"},
    {Signal::kModemLinkRx,   UartRx(Uart::kUsart1),  "EG91 TXD",         "USART1 <",  "USART1_RX"},
    {Signal::kConsoleTx,     UartTx(Uart::kLpuart1), "console",          "LPUART1 >", "LPUART1_TX"},
    // clang-format on
};

constexpr bool RowsInSignalOrder() {
  for (int i = 0; i < kSignalCount; ++i) {
    if (static_cast<int>(kLines[i].signal) != i) {
      return false;
    }
  }
  return true;
}
static_assert(RowsInSignalOrder(), "kLines has one row per Signal, in the enumeration's order");

constexpr const LineRow& Row(Signal s) { return kLines[static_cast<int>(s)]; }
constexpr bool IsSerial(Signal s) { return Row(s).pin.kind != McuPin::Kind::kGpio; }
// The line's name in the VCD file (the pins' names are the same in the trace).
constexpr std::string_view SignalName(Signal s) { return Row(s).vcd_name; }

// What the EG91 is wired to: its AT port, its control lines, and the trace's notes.
struct ModemSide {
  UartWire& at_port;
  PinLine& enable;
  PinLine& power_key;
  PinLine& start;  // wired, but it switches nothing on the module itself
  Notes& notes;
};

// The lines of kLines, made once for the life of the bench.
class Wiring : public Notes {
 public:
  explicit Wiring(Scheduler& scheduler);
  Wiring(const Wiring&) = delete;
  Wiring& operator=(const Wiring&) = delete;

  // The logic line of a GPIO row, the serial line of a UART row (either direction).
  PinLine& Pin(Signal s);
  UartWire& Serial(Signal s);
  UartWire& modem_link() { return Serial(Signal::kModemLinkTx); }
  UartWire& console_line() { return Serial(Signal::kConsoleTx); }
  ModemSide Modem();

  // The line at a pin of the microcontroller; null where nothing is wired.
  PinLine* AtGpio(uint8_t port, uint8_t pin);
  UartWire* AtUart(Uart uart);
  // The start of the oldest character on its way to the board on any line; kNever when none is.
  // No observer hears of a character before it has arrived.
  Nanos OldestInFlight() const;

  // Observers see every line; they are called in the order they were added.
  void AddObserver(Observer* observer) { fanout_.observers.push_back(observer); }
  void RemoveObserver(Observer* observer);
  // Muted, only `keep` (when it observes) sees the lines: a re-run of what was already watched
  // writes nothing twice. Observers are neither added nor removed while muted.
  void Mute(bool muted, Observer* keep);
  void Note(std::string_view text) override;

  // Power-on: every line low and quiet. What is attached to the lines stays.
  void Reset();

 private:
  struct Fanout : Observer {
    void OnPin(const PinEdge& edge) override;
    void OnUartChar(const UartChar& c) override;
    void OnNote(Nanos t, std::string_view text) override;
    std::vector<Observer*> observers;
  };
  std::vector<Observer*> muted_;
  bool is_muted_ = false;

  Scheduler& scheduler_;
  Fanout fanout_;
  std::array<std::unique_ptr<PinLine>, kSignalCount> pins_;   // by signal; GPIO rows only
  std::array<std::unique_ptr<UartWire>, kUartCount> serial_;  // by UART
};

}  // namespace sim

#endif  // SIM_WIRING_H
