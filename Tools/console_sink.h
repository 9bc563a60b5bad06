// Where lte-sim sends the board's console: standard output, with what the summary needs of the
// text (the verdict, the attempts) found as the bytes pass, so that nothing of the text is kept
// however long the image prints; and a write that fails is caught, so that a run whose transcript
// is lost (a full disk, a closed descriptor, a reader that quit) cannot end as a pass.
#ifndef TOOLS_CONSOLE_SINK_H
#define TOOLS_CONSOLE_SINK_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

// The verdicts as the summary names them.
inline constexpr std::string_view kPositiveName = "Initialize MQTT Connection";
inline constexpr std::string_view kNegativeName = "No Network Connection Available";
inline constexpr std::string_view kNoVerdict = "none";

// Finds a text in a stream of bytes, one byte at a time, in constant memory (Knuth-Morris-Pratt).
class TextWatch {
 public:
  explicit TextWatch(std::string_view text);
  // True when `byte` completes the text; matches do not overlap.
  bool Feed(char byte);

 private:
  std::string text_;
  std::vector<size_t> fallback_;  // for each matched length, the longest proper border
  size_t matched_ = 0;
};

class ConsoleSink {
 public:
  explicit ConsoleSink(FILE* out);

  // Called once, with errno's value, when a write first fails; nothing more is written then.
  void OnFailure(std::function<void(int error)> handler) { on_failure_ = std::move(handler); }
  void Put(uint8_t byte);
  // Writes out what the stream still buffers; false (and the handler called) when that fails.
  bool Flush();
  int error() const { return error_; }

  // The verdict the console showed: a positive one anywhere counts.
  std::string_view Verdict() const;
  // The attempts the connectivity test began: each reports the module's identity once.
  size_t Attempts() const { return attempts_; }

 private:
  void Failed(int error);

  FILE* out_;
  std::function<void(int)> on_failure_;
  int error_ = 0;
  TextWatch positive_;
  TextWatch negative_;
  TextWatch identity_;
  bool saw_positive_ = false;
  bool saw_negative_ = false;
  size_t attempts_ = 0;
};

}  // namespace tools

#endif  // TOOLS_CONSOLE_SINK_H
