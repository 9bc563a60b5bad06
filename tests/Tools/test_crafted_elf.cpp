// lte-sim --image on files made to break the loader: each mutation of a small valid image, with
// the exit status and the message it must end in, before anything runs and without holding more
// than a flash's worth of the file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "crafted_elf.h"

namespace {

using test::CraftedElf;

struct Outcome {
  int status;
  std::string errors;
};

// lte-sim's exit status and standard error for `args`.
Outcome RunSim(const std::string& args) {
  const std::string command = std::string(LTE_SIM_PATH) + " " + args + " 2>&1 >/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  Outcome out{-1, ""};
  if (pipe == nullptr) {
    return out;
  }
  char chunk[512];
  size_t n = 0;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) {
    out.errors.append(chunk, n);
  }
  const int status = pclose(pipe);
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return out;
}

std::string WriteFile(const std::string& name, const std::string& bytes) {
  const std::string path = ::testing::TempDir() + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// The valid image with `change` made.
CraftedElf Mutated(const std::function<void(CraftedElf&)>& change) {
  CraftedElf elf;
  change(elf);
  return elf;
}

constexpr uint32_t kFlashSize = 512 * 1024;

TEST(CraftedElf, EachMutationEndsWithItsStatusAndMessage) {
  const std::string big_payload(kFlashSize, '\0');
  struct Case {
    const char* name;
    CraftedElf elf;
    int status;
    const char* message;  // a regular expression for the line before the summary, or the last
  };
  const Case kCases[] = {
      {"the valid image runs", CraftedElf{}, 3, "no HAL_GetTick"},
      {"a 64-bit file", Mutated([](CraftedElf& e) { e.elf_class = 2; }), 65,
       "not a 32-bit little-endian ARM image"},
      {"a big-endian file", Mutated([](CraftedElf& e) { e.data = 2; }), 65, "little-endian ARM"},
      {"an x86 file", Mutated([](CraftedElf& e) { e.machine = 3; }), 65, "ARM image"},
      {"contents beyond the end of the file",
       Mutated([](CraftedElf& e) { e.segments[0].filesz = 4096; }), 65,
       "segment 0: beyond the end of the file"},
      {"an offset beyond the end of the file",
       Mutated([](CraftedElf& e) { e.segments[0].offset = 0x7FFFFFF0; }), 65,
       "segment 0: beyond the end of the file"},
      {"contents in SRAM",
       Mutated([](CraftedElf& e) { e.segments[0].paddr = CraftedElf::kSram + 0x1000; }), 65,
       "segment 0: contents at 0x20001000 lie outside flash"},
      {"contents past the end of flash",
       Mutated([](CraftedElf& e) { e.segments[0].paddr = CraftedElf::kFlash + kFlashSize - 4; }),
       65, "contents at 0x0807FFFC lie outside flash"},
      {"contents that wrap the address space",
       Mutated([](CraftedElf& e) { e.segments[0].paddr = 0xFFFFFFFC; }), 65,
       "contents at 0xFFFFFFFC lie outside flash"},
      {"more contents than memory", Mutated([](CraftedElf& e) { e.segments[0].memsz = 4; }), 65,
       "segment 0: more contents than its size in memory"},
      {"no loadable segment", Mutated([](CraftedElf& e) { e.segments[0].type = 4; }), 65,
       "no loadable segment"},
      {"65 loadable segments",
       Mutated([](CraftedElf& e) { e.segments.assign(65, CraftedElf::Segment{}); }), 65,
       "more than 64 loadable segments"},
      // Many headers naming the same bytes: each fits flash, together they do not.
      {"3000 segments of half a megabyte", Mutated([&](CraftedElf& e) {
         e.payload = big_payload;
         e.segments.assign(3000, CraftedElf::Segment{});
         e.segments.resize(64);
       }),
       65, "segment 1: the segments' contents add up to more than the 512 KiB of flash"},
      {"a stack base that is not word-aligned", Mutated([](CraftedElf& e) {
         e.symbols = {{"__stack_start", CraftedElf::kSram + 0x0C01}, {"__stack_end", 0x20001000}};
       }),
       65,
       "the stack from __stack_start \\(0x20000c01\\) to __stack_end .* is not word-aligned SRAM"},
      {"a stack in flash", Mutated([](CraftedElf& e) {
         e.symbols = {{"__stack_start", CraftedElf::kFlash}, {"__stack_end", 0x20001000}};
       }),
       65, "is not word-aligned SRAM"},
      {"a stack whose top is below its base", Mutated([](CraftedElf& e) {
         e.symbols = {{"__stack_start", 0x20001000}, {"__stack_end", 0x20000C00}};
       }),
       65, "is not word-aligned SRAM"},
      {"a stack with usable symbols", Mutated([](CraftedElf& e) {
         e.symbols = {{"__stack_start", 0x20000C00},
                      {"__stack_end", 0x20001000},
                      {"HAL_GetTick", CraftedElf::kFlash + 0x0B, 2, true}};
       }),
       3, "stack: [0-9]+ of 1024 B, ended: idle without a verdict"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteFile("crafted.elf", c.elf.Bytes());
    const Outcome out = RunSim("--image " + path + " --time-limit 1");
    EXPECT_EQ(out.status, c.status) << out.errors;
    EXPECT_THAT(out.errors, testing::ContainsRegex(c.message));
    if (c.status == 65) {
      EXPECT_THAT(out.errors, testing::StartsWith("lte-sim: " + path + ": ")) << out.errors;
      EXPECT_EQ(std::count(out.errors.begin(), out.errors.end(), '\n'), 1) << out.errors;
    }
    std::remove(path.c_str());
  }
}

// Files that are no image before a byte is read, with the scenario reader's words.
TEST(CraftedElf, FilesThatCannotBeReadAreNamedWithTheCause) {
  const std::string fifo = ::testing::TempDir() + "crafted.fifo";
  std::remove(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string huge = ::testing::TempDir() + "crafted_huge.elf";
  { std::ofstream(huge, std::ios::binary) << CraftedElf{}.Bytes(); }
  ASSERT_EQ(truncate(huge.c_str(), (off_t{64} << 20) + 1), 0);  // sparse: no disk used
  struct Case {
    std::string path;
    int status;
    std::string message;
  };
  const Case kCases[] = {
      {fifo, 66, "lte-sim: cannot read '" + fifo + "': not a regular file\n"},
      {"/tmp", 66, "lte-sim: cannot read '/tmp': Is a directory\n"},
      {"/nonexistent.elf", 66,
       "lte-sim: cannot read '/nonexistent.elf': No such file or directory\n"},
      {huge, 65, "lte-sim: " + huge + ": larger than 64 MiB, the most an image file may hold\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    const Outcome out = RunSim("--image " + c.path + " --time-limit 1");
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(out.errors, c.message);
  }
  std::remove(fifo.c_str());
  std::remove(huge.c_str());
}

}  // namespace
