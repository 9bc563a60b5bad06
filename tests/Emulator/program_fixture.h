// The core tests' programs (built from programs/ with the cross compiler) on a core with a
// timeline of the test's own events.
#ifndef EMU_TEST_PROGRAM_FIXTURE_H
#define EMU_TEST_PROGRAM_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Emulator/cpu/cortex_m33.h"
#include "Emulator/cpu/events.h"

namespace emu::test {

// Events at given times, fired in time order (in scheduling order at the same time), for the
// core and for the peripheral models.
class FakeTimeline : public Timeline, public EventQueue {
 public:
  Nanos Now() const override { return now_; }
  Nanos NextEventTime() const override { return events_.empty() ? kNever : events_.begin()->first; }
  void AdvanceTo(Nanos t) override {
    while (!events_.empty() && events_.begin()->first <= t) {
      const auto first = events_.begin();
      now_ = std::max(now_, first->first);
      auto fn = std::move(first->second);
      events_.erase(first);
      fn();
    }
    now_ = std::max(now_, t);
  }
  void Schedule(Nanos at, std::function<void()> fn) override {
    events_.emplace(std::max(at, now_), std::move(fn));
  }

 private:
  Nanos now_ = 0;
  std::multimap<Nanos, std::function<void()>> events_;
};

inline std::string ProgramPath(const std::string& name) {
  return std::string(EMU_PROGRAM_DIR) + "/" + name + ".elf";
}

inline bool ProgramsBuilt() { return EMU_PROGRAMS_BUILT != 0; }

#define SKIP_WITHOUT_PROGRAMS()                                                \
  do {                                                                         \
    if (!::emu::test::ProgramsBuilt()) {                                       \
      GTEST_SKIP() << "no arm-none-eabi-gcc: the test programs are not built"; \
    }                                                                          \
  } while (false)

// One program on its own core; `test_mode` set before it runs.
class Program {
 public:
  explicit Program(const std::string& name, uint32_t mode = 0, CoreOptions options = {})
      : image_(ElfImage::Load(ProgramPath(name))), core_(image_, timeline_, std::move(options)) {
    SetMode(mode);
  }

  void SetMode(uint32_t mode) { Poke("test_mode", mode); }
  RunResult Run(Nanos limit = kSecond) { return core_.Run(limit); }

  uint32_t Address(const std::string& symbol) const {
    const auto a = image_.Address(symbol);
    EXPECT_TRUE(a.has_value()) << "no symbol " << symbol;
    return a.value_or(0);
  }
  uint32_t Peek(const std::string& symbol, uint32_t index = 0) const {
    uint32_t value = 0;
    EXPECT_TRUE(core_.memory().Read32(Address(symbol) + 4 * index, value)) << symbol;
    return value;
  }
  std::vector<uint32_t> Words(const std::string& symbol, uint32_t count) const {
    std::vector<uint32_t> words;
    for (uint32_t i = 0; i < count; ++i) {
      words.push_back(Peek(symbol, i));
    }
    return words;
  }
  void Poke(const std::string& symbol, uint32_t value) {
    if (const auto a = image_.Address(symbol)) {
      ASSERT_TRUE(core_.memory().Write32(*a, value));
    }
  }
  std::vector<uint32_t> Log() const { return Words("log_words", Peek("log_count")); }

  // True when `pc` lies in the function `name`.
  bool InFunction(uint32_t pc, const std::string& name) const {
    const auto s = image_.Find(name);
    return s && pc >= (s->value & ~1U) && pc < (s->value & ~1U) + s->size;
  }

  CortexM33& core() { return core_; }
  const CortexM33& core() const { return core_; }
  FakeTimeline& timeline() { return timeline_; }
  const ElfImage& image() const { return image_; }

 private:
  ElfImage image_;
  FakeTimeline timeline_;
  CortexM33 core_;
};

// Where a halted core stands: the instructions it has executed, its cycle and its next
// instruction.
struct Position {
  uint64_t instructions;
  uint64_t cycle;
  uint32_t pc;
  bool operator==(const Position&) const = default;
};

inline Position Here(const Program& p) {
  return Position{p.core().Instructions(), p.core().CycleNow(), p.core().Pc()};
}

}  // namespace emu::test

#endif  // EMU_TEST_PROGRAM_FIXTURE_H
