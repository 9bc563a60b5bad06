#include "Modem/toml_guard.h"

#include <string>

namespace modem {

namespace {

bool IsAscii(char c) { return static_cast<unsigned char>(c) < 0x80; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The file's text, read the way toml++ lexes it: only strings and comments matter here.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  std::optional<size_t> Run() {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '#') {
        SkipComment();
      } else if (c == '"' || c == '\'') {
        const bool multi_line = text_.compare(at_, 3, std::string(3, c)) == 0;
        at_ += multi_line ? 3 : 1;
        if (c == '\'') {
          SkipLiteral(multi_line);
        } else if (multi_line) {
          if (const auto bad = MultiLineBasic()) {
            return bad;
          }
        } else {
          SkipBasic();
        }
      } else {
        ++at_;
      }
    }
    return std::nullopt;
  }

 private:
  void SkipComment() {
    while (at_ < text_.size() && text_[at_] != '\n') {
      ++at_;
    }
  }

  // A run of closing quotes as toml++ takes it: up to five, of which the last three close the
  // string; fewer than three are text. True when the string has ended.
  bool Closes(char quote) {
    size_t run = 0;
    while (run < 5 && at_ < text_.size() && text_[at_] == quote) {
      ++run;
      ++at_;
    }
    return run >= 3;
  }

  void SkipLiteral(bool multi_line) {
    while (at_ < text_.size()) {
      if (text_[at_] != '\'') {
        ++at_;
      } else if (!multi_line) {
        ++at_;
        return;
      } else if (Closes('\'')) {
        return;
      }
    }
  }

  void SkipBasic() {
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '\\') {
        ++at_;
      } else if (c == '"') {
        return;
      }
    }
  }

  std::optional<size_t> MultiLineBasic() {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '"') {
        if (Closes('"')) {
          return std::nullopt;
        }
      } else if (c == '\\') {
        ++at_;
        if (at_ < text_.size() && IsBlank(text_[at_])) {
          // A line-ending backslash: blanks and line breaks are skipped up to the next text.
          while (at_ < text_.size() && IsBlank(text_[at_])) {
            ++at_;
          }
          if (at_ < text_.size() && !IsAscii(text_[at_])) {
            return at_;
          }
          continue;
        }
        ++at_;
      } else {
        ++at_;
      }
    }
    return std::nullopt;
  }

  std::string_view text_;
  size_t at_ = 0;
};

}  // namespace

std::optional<size_t> WhitespaceTestedByte(std::string_view text) { return Lexer(text).Run(); }

}  // namespace modem
