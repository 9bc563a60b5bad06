// The lines of the bench between the microcontroller and what is wired to it: serial lines with
// their byte timing in both directions, and plain logic lines. Each line tells the bench's
// observers what happens on it (the --trace and --vcd outputs) and hands it to whatever listens at
// its far end. Neither end sees more of the other than the line itself.
#ifndef SIM_LINES_H
#define SIM_LINES_H

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "Engine/device_time.h"
#include "Engine/scheduler.h"

namespace sim {

// The lines of the bench by what they carry; wiring.h has one row for each.
enum class Signal : uint8_t;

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

// Sees the bench's activity as it happens: every edge, every character, every note.
class Observer {
 public:
  virtual ~Observer() = default;
  virtual void OnPin(const PinEdge& edge) = 0;
  virtual void OnUartChar(const UartChar& c) = 0;
  virtual void OnNote(Nanos t, std::string_view text) = 0;
};

// Where a peer writes what it wants the trace to show ("EG91 on"), stamped with device time.
class Notes {
 public:
  virtual ~Notes() = default;
  virtual void Note(std::string_view text) = 0;
};

class PinLine;

// Whatever listens at the far end of a logic line.
class PinListener {
 public:
  virtual ~PinListener() = default;
  virtual void OnLineChange(const PinLine& line, bool level) = 0;
};

// A logic line driven by the microcontroller: low from power-on.
class PinLine {
 public:
  PinLine(Signal signal, Observer& observer, const Scheduler& scheduler)
      : signal_(signal), observer_(observer), scheduler_(scheduler) {}
  PinLine(const PinLine&) = delete;
  PinLine& operator=(const PinLine&) = delete;

  Signal signal() const { return signal_; }
  bool level() const { return level_; }
  void AttachListener(PinListener* listener) { listener_ = listener; }
  PinListener* listener() const { return listener_; }

  // The driver sets the line to `level`: the observers see the edge, then the listener hears it.
  // The driver decides what is an edge, so this reports every call.
  void Drive(bool level);
  // Power-on: low, silently.
  void Reset() { level_ = false; }

 private:
  Signal signal_;
  Observer& observer_;
  const Scheduler& scheduler_;
  bool level_ = false;
  PinListener* listener_ = nullptr;
};

// The far end of a serial line: it hears every character the board sends.
class UartPeer {
 public:
  virtual ~UartPeer() = default;
  // Called when the stop bit of `value` has been sent.
  virtual void OnCharFromBoard(uint8_t value) = 0;
};

// The board's end of a serial line: its receiver.
class UartReceiver {
 public:
  virtual ~UartReceiver() = default;
  // Called when the stop bit of `value` has arrived.
  virtual void OnCharArrived(uint8_t value) = 0;
};

// A serial line (8N1, 10 bit times a character) between a UART of the microcontroller and its
// peer. Characters towards the board follow one another on the line in the order sent, at the
// line's rate; characters from the board take the time the board's UART gives them. The line's own
// timer brings each character to the board's end, so a character costs no queued event.
class UartWire : private Timer {
 public:
  static constexpr uint32_t kDefaultBaud = 115200;

  // `to_board` is the signal of the direction towards the board; a line that only sends (the
  // console) has none and refuses Send.
  UartWire(Signal from_board, std::optional<Signal> to_board, Observer& observer,
           Scheduler& scheduler);
  UartWire(const UartWire&) = delete;
  UartWire& operator=(const UartWire&) = delete;

  // ----- the peer's end
  void AttachPeer(UartPeer* peer) { peer_ = peer; }
  UartPeer* peer() const { return peer_; }
  // Starts sending `value` towards the board as soon as the line is free; the board's end has it
  // 10 bit times later.
  void Send(uint8_t value);
  // When the line towards the board falls free: the end of the last character sent on it.
  Nanos FreeAt() const { return free_at_; }
  // The start of the oldest character on its way to the board; kNever when none is.
  Nanos OldestInFlight() const {
    return oldest_ < in_flight_.size() ? in_flight_[oldest_].t : kNever;
  }
  // The rate both ends use: the board's UART sets it at each set-up, kDefaultBaud until then.
  uint32_t Baud() const { return baud_ != 0 ? baud_ : kDefaultBaud; }

  // ----- the board's end
  void AttachReceiver(UartReceiver* receiver) { receiver_ = receiver; }
  void SetBaud(uint32_t baud) { baud_ = baud; }
  // The board starts sending `value` at `baud`: its start bit is now.
  void BoardStarts(uint8_t value, uint32_t baud);
  // The stop bit of `value` is out: the peer has it.
  void BoardSent(uint8_t value);

  // Power-on: nothing on the line, the rate not yet set. Both ends stay attached.
  void Reset();

 private:
  // The oldest character in flight has arrived.
  void OnDue() override;

  Signal from_board_;
  std::optional<Signal> to_board_;
  Observer& observer_;
  Scheduler& scheduler_;
  UartPeer* peer_ = nullptr;
  UartReceiver* receiver_ = nullptr;
  uint32_t baud_ = 0;
  Nanos free_at_ = 0;
  // Arrived characters at the front of the store that a line which never falls quiet drops, once
  // they are at least half of it.
  static constexpr size_t kCompactAt = 4096;

  // Sent towards the board; from in_flight_[oldest_] on not yet arrived. The store is emptied
  // whenever the line falls quiet and keeps its capacity, so characters cost no allocation.
  std::vector<UartChar> in_flight_;
  size_t oldest_ = 0;
};

}  // namespace sim

#endif  // SIM_LINES_H
