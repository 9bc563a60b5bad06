// A table of single bus accesses and the answer each must get.
#ifndef EMU_TEST_ACCESS_CASES_H
#define EMU_TEST_ACCESS_CASES_H

#include <gtest/gtest.h>

#include <span>

#include "Emulator/cpu/bus.h"

namespace emu::test {

struct AccessCase {
  uint32_t address;
  unsigned size;
  bool write;
  uint32_t value;
  Access expect;
};

inline void ExpectAccesses(Bus& bus, std::span<const AccessCase> cases) {
  for (const AccessCase& c : cases) {
    uint32_t value = c.value;
    const Access got =
        c.write ? bus.Write(c.address, c.size, value) : bus.Read(c.address, c.size, value);
    EXPECT_EQ(got, c.expect) << std::hex << c.address;
  }
}

}  // namespace emu::test

#endif  // EMU_TEST_ACCESS_CASES_H
