// What the file fuzzers check beyond crashes and the sanitizers' findings: the promises the input
// files' readers make. A broken promise aborts, so libFuzzer keeps the input as a finding.
#ifndef FUZZ_FILE_CHECKS_H
#define FUZZ_FILE_CHECKS_H

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Engine/escape.h"

namespace fuzz {

// The longest message a reader may give: a quote of the file is cut at 80 characters, and the
// words around it are the reader's own.
constexpr size_t kMaxMessage = 600;

inline void Require(bool holds, const char* promise, const std::string& detail = "") {
  if (!holds) {
    fprintf(stderr, "broken promise: %s\n%s\n", promise, sim::Escape(detail, '\0', 2000).c_str());
    abort();
  }
}

// A message quotes the file escaped and cut: printable ASCII, a line's length, on one line.
inline void CheckMessage(const std::string& message) {
  Require(std::all_of(message.begin(), message.end(), [](char c) { return c >= 0x20 && c < 0x7F; }),
          "a message holds only printable ASCII", message);
  Require(message.size() <= kMaxMessage, "a message is at most kMaxMessage long", message);
}

}  // namespace fuzz

#endif  // FUZZ_FILE_CHECKS_H
