#include "Tools/console_sink.h"

#include <cerrno>

namespace tools {

namespace {

constexpr std::string_view kPositiveVerdict = " >>> Initialize MQTT Connection\r\n";
constexpr std::string_view kNegativeVerdict =
    "No Network Connection Available -- Proceed to Mode 2\r\n";
// The start of the first line of the module's identity report.
constexpr std::string_view kIdentityReport = "Module Name: ";

}  // namespace

TextWatch::TextWatch(std::string_view text) : text_(text), fallback_(text.size() + 1, 0) {
  for (size_t i = 2; i <= text_.size(); ++i) {
    size_t k = fallback_[i - 1];
    while (k > 0 && text_[k] != text_[i - 1]) {
      k = fallback_[k];
    }
    fallback_[i] = text_[k] == text_[i - 1] ? k + 1 : 0;
  }
}

bool TextWatch::Feed(char byte) {
  while (matched_ > 0 && text_[matched_] != byte) {
    matched_ = fallback_[matched_];
  }
  if (text_[matched_] == byte) {
    ++matched_;
  }
  if (matched_ < text_.size()) {
    return false;
  }
  matched_ = 0;
  return true;
}

ConsoleSink::ConsoleSink(FILE* out)
    : out_(out),
      positive_(kPositiveVerdict),
      negative_(kNegativeVerdict),
      identity_(kIdentityReport) {}

void ConsoleSink::Put(uint8_t byte) {
  const auto c = static_cast<char>(byte);
  saw_positive_ = positive_.Feed(c) || saw_positive_;
  saw_negative_ = negative_.Feed(c) || saw_negative_;
  attempts_ += identity_.Feed(c) ? 1 : 0;
  // The stream's error flag also tells of a flush that failed meanwhile (a paced run flushes
  // before each wait).
  if (error_ == 0 && (fputc(byte, out_) == EOF || ferror(out_) != 0)) {
    Failed(errno != 0 ? errno : EIO);
  }
}

bool ConsoleSink::Flush() {
  if (error_ == 0 && (fflush(out_) != 0 || ferror(out_) != 0)) {
    Failed(errno != 0 ? errno : EIO);
  }
  return error_ == 0;
}

void ConsoleSink::Failed(int error) {
  error_ = error;
  if (on_failure_) {
    on_failure_(error);
  }
}

std::string_view ConsoleSink::Verdict() const {
  return saw_positive_ ? kPositiveName : saw_negative_ ? kNegativeName : kNoVerdict;
}

}  // namespace tools
