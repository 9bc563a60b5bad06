// What every EG91 stand-in shares: the module's power behaviour on its control lines, the line
// discipline of its AT port and its output queue. The stand-in with its command set and the
// replay of a captured session build on this.
//
// Power, driven by the enable line (PB4) and the power key (PB15):
//   off -> on             the key held 500 ms with the enable line high
//   on -> powering down   the key held 650 ms, counted from a rising edge while on (the key
//                         still held from switching on does not count), then "POWERED DOWN"
//   powering down -> off  once that line is out
//   any -> off            the enable line falls: the supply is gone, at once and silently
// PB0 (start pulse) is wired but switches nothing on the module itself.
//
// Off means silent: input is ignored and nothing queued is sent. Each change is noted on the
// board, so --trace shows it.
#ifndef MODEM_MODEM_H
#define MODEM_MODEM_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "board.h"
#include "output.h"

namespace modem {

// The module's control lines, all on port B.
constexpr uint16_t kEnablePin = GPIO_PIN_4;
constexpr uint16_t kPowerKeyPin = GPIO_PIN_15;
constexpr uint16_t kStartPin = GPIO_PIN_0;

constexpr sim::Nanos kPowerOnPress = 500 * sim::kMillisecond;
constexpr sim::Nanos kPowerOffPress = 650 * sim::kMillisecond;
constexpr std::string_view kPoweredDown = "\r\nPOWERED DOWN\r\n";

enum class PowerState { kOff, kOn, kPoweringDown };

// Splits what the board sends into command lines: a line ends at CR, and an LF right after the
// CR is dropped. A line longer than kMaxLine keeps its first kMaxLine characters and is marked.
class LineReader {
 public:
  static constexpr size_t kMaxLine = 1024;
  enum class Took {
    kChar,     // part of the line being typed
    kEnd,      // the CR that ends it: line() holds it
    kIgnored,  // the LF after a CR
  };
  Took Take(uint8_t c);
  // The line that the last kEnd ended, without its CR.
  const std::string& line() const { return done_; }
  bool overflowed() const { return done_overflowed_; }
  void Reset() { *this = LineReader(); }

 private:
  std::string typing_;
  bool typing_overflowed_ = false;
  bool after_cr_ = false;
  std::string done_;
  bool done_overflowed_ = false;
};

// The board has one USART1 peer and one pin listener; Attach makes this modem both. The board's
// pending events point at the modem, so it must outlive them: keep it until the run ends, or
// reset the board before destroying it.
class Modem : public sim::PinListener, public sim::UartPeer {
 public:
  Modem();
  ~Modem() override;
  Modem(const Modem&) = delete;
  Modem& operator=(const Modem&) = delete;

  void Attach();
  // The modem's own power-on reset: off, nothing queued, every timer forgotten, the control lines
  // read afresh. The board's Reset drops every pending event, so call this after it.
  void Reset();

  PowerState power() const { return power_; }

  void OnPinChange(GPIO_TypeDef* port, uint16_t pin, bool level) final;
  void OnCharFromBoard(uint8_t value) final;

 protected:
  // The module has just switched on.
  virtual void SwitchedOn() = 0;
  // A character from the board while on.
  virtual void Received(uint8_t value) = 0;
  // The session is over (powering down, off or reset): forget its state.
  virtual void SwitchedOff() {}

  Output& output() { return output_; }
  // The module restarts by itself: whatever it had to say is dropped, every session timer
  // forgotten, and it boots again as if just switched on.
  void Reboot();
  // Runs `fn` after `delay`, unless the power state has changed meanwhile.
  void After(sim::Nanos delay, std::function<void()> fn);

 private:
  void Press(sim::Nanos hold, PowerState from, void (Modem::*then)());
  void SwitchOn();
  void BeginPowerDown();
  void SwitchOff(std::string_view note);
  void ReadLines();

  PowerState power_ = PowerState::kOff;
  bool enable_ = false;
  bool key_ = false;
  // Generations: a press timer belongs to one state of the lines, a session timer to one power
  // session; either is void once its generation has moved on.
  uint64_t lines_ = 0;
  uint64_t session_ = 0;
  Output output_;
};

}  // namespace modem

#endif  // MODEM_MODEM_H
