// Playing back a captured session: the modem says what the file says, when the file says it.
//
// The file, one item per line:
//   # text    a comment; blank lines are ignored too
//   > TEXT    a command line the firmware is expected to send, without its line end
//   < TEXT    a line the modem sends: TEXT, then CR LF ("<" alone sends CR LF)
//   <| TEXT   TEXT with no line end added
//   @ MS      the modem waits MS milliseconds before its next output
// In '<' and '<|' text, \r, \n, \\ and \xHH are escapes. What comes before the first '>' is the
// boot output, timed from switching on; the '<' and '@' lines after a '>' are one reply to that
// command. Each command's replies are used in file order and the last one repeats; a command
// the file never names is answered "\r\nERROR\r\n".
//
// Besides the shared power behaviour (and its "POWERED DOWN"), the replay adds nothing: no
// echo, no boot lines, no latency. Every switch-on plays the file from its start.
#ifndef MODEM_REPLAY_H
#define MODEM_REPLAY_H

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "Modem/file_error.h"
#include "Modem/modem.h"

namespace modem {

// One piece of output: a pause, or bytes.
struct ReplayStep {
  sim::Nanos pause = 0;
  std::string bytes;
  bool operator==(const ReplayStep&) const = default;
};
using ReplayOutput = std::vector<ReplayStep>;

struct ReplayScript {
  ReplayOutput boot;
  struct Exchange {
    std::string command;
    ReplayOutput reply;
    int line = 0;  // of its '>' in the file
  };
  std::vector<Exchange> exchanges;  // in file order
};

// Parses `text` (named `path` in messages). On failure `error` names the line and what is wrong.
// A line that is valid but can hardly be meant (a command line that ends in a blank, which the
// firmware never sends) adds a warning to `warnings`, when given.
bool ParseReplay(std::string_view text, const std::string& path, ReplayScript* out,
                 FileError* error, std::vector<FileError>* warnings = nullptr);
bool LoadReplay(const std::string& path, ReplayScript* out, FileError* error,
                std::vector<FileError>* warnings = nullptr);

constexpr std::string_view kReplayUnknownCommand = "\r\nERROR\r\n";

class ReplayModem : public Modem {
 public:
  ReplayModem(sim::Scheduler& scheduler, const sim::ModemSide& wires, ReplayScript script);

 protected:
  void SwitchedOn() override;
  void SwitchedOff() override;
  void Received(uint8_t value) override;

 private:
  struct Queue {
    std::vector<const ReplayOutput*> replies;
    size_t next = 0;
  };
  void Play(const ReplayOutput& steps);

  ReplayScript script_;
  std::map<std::string, Queue, std::less<>> queues_;
  LineReader reader_;
};

}  // namespace modem

#endif  // MODEM_REPLAY_H
