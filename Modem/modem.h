// What every EG91 stand-in shares: the module's power behaviour on its control lines, the line
// discipline of its AT port and its output queue. The stand-in with its command set and the
// replay of a captured session build on this.
//
// Power, driven by the enable line and the power key (PWRKEY):
//   off -> on             the key held 500 ms with the enable line high
//   on -> powering down   the key held 650 ms, counted from a rising edge while on (the key
//                         still held from switching on does not count), then "POWERED DOWN"
//   powering down -> off  once that line is out
//   any -> off            the enable line falls: the supply is gone, at once and silently
// The start pulse line is wired but switches nothing on the module itself.
//
// Off means silent: input is ignored and nothing queued is sent. Each change is noted in the
// trace. The module sees the bench's scheduler and the lines wired to it (sim::ModemSide), and
// nothing of the board at their other end.
#ifndef MODEM_MODEM_H
#define MODEM_MODEM_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "Engine/peer.h"
#include "Engine/scheduler.h"
#include "Engine/wiring.h"
#include "Modem/output.h"

namespace modem {

constexpr sim::Nanos kPowerOnPress = 500 * sim::kMillisecond;
constexpr sim::Nanos kPowerOffPress = 650 * sim::kMillisecond;
constexpr std::string_view kPoweredDown = "\r\nPOWERED DOWN\r\n";

enum class PowerState { kOff, kOn, kPoweringDown };

// Splits what the board sends into command lines: a line ends at its end key (CR unless said
// otherwise), and an LF right after it is dropped. An erase key, if there is one, takes back the
// character typed before it. A line longer than kMaxLine keeps its first kMaxLine characters and
// is marked.
class LineReader {
 public:
  static constexpr size_t kMaxLine = 1024;
  enum class Took {
    kChar,            // part of the line being typed
    kEnd,             // the end key: line() holds the line
    kIgnored,         // the LF after the end key
    kErased,          // the erase key: the character before it is gone
    kNothingToErase,  // the erase key with nothing typed
  };
  // The keys that end a line and that take back a character.
  struct Keys {
    uint8_t end;
    int erase;  // -1: none
  };
  static constexpr Keys kPlainKeys = {'\r', -1};
  Took Take(uint8_t c, Keys keys = kPlainKeys);
  // The line that the last kEnd ended, without its end key.
  const std::string& line() const { return done_; }
  bool overflowed() const { return done_overflowed_; }
  // What has been typed of the next line so far.
  const std::string& typing() const { return typing_; }
  // Forgets what has been typed of the next line.
  void DropTyping() {
    typing_.clear();
    typing_overflowed_ = false;
  }
  void Reset() { *this = LineReader(); }

 private:
  std::string typing_;
  bool typing_overflowed_ = false;
  bool after_cr_ = false;
  std::string done_;
  bool done_overflowed_ = false;
};

// Each line has one listener at its far end; Attach makes this modem the one of its AT port, its
// enable line and its power key. The scheduler's pending events point at the modem, so it must
// outlive them: keep it until the run ends, or reset the scheduler before destroying it.
class Modem : public sim::Peer, public sim::PinListener, public sim::UartPeer {
 public:
  Modem(sim::Scheduler& scheduler, const sim::ModemSide& wires);
  ~Modem() override;
  Modem(const Modem&) = delete;
  Modem& operator=(const Modem&) = delete;

  void Attach() override;
  // The modem's own power-on reset: off, nothing queued, every timer forgotten, the control lines
  // read afresh. The bench's Reset drops every pending event, so call this after it.
  void Reset() override;

  PowerState power() const { return power_; }

  void OnLineChange(const sim::PinLine& line, bool level) final;
  void OnCharFromBoard(uint8_t value) final;

 protected:
  // The module has just switched on.
  virtual void SwitchedOn() = 0;
  // A character from the board while on.
  virtual void Received(uint8_t value) = 0;
  // The session is over (powering down, off or reset): forget its state.
  virtual void SwitchedOff() {}

  Output& output() { return output_; }
  sim::Nanos Now() const { return scheduler_.Now(); }
  // Shows `text` in the trace, at the current device time.
  void Note(std::string_view text) { wires_.notes.Note(text); }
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

  sim::Scheduler& scheduler_;
  sim::ModemSide wires_;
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
