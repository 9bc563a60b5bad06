// Program counters named by symbol and offset and by source line, from a test program built with
// debug information, from the target image (whose paths are relative to the source tree) and
// from a file without debug information.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Emulator/cpu/symbolizer.h"
#include "tests/Emulator/program_fixture.h"

namespace emu {
namespace {

TEST(Symbolizer, NamesFunctionOffsetAndLineOfATestProgram) {
  SKIP_WITHOUT_PROGRAMS();
  const std::string path = test::ProgramPath("busy");
  const ElfImage image = ElfImage::Load(path);
  const Symbolizer s(image, path);
  const uint32_t main = image.Address("main").value();
  const uint32_t size = image.Find("main")->size;

  EXPECT_EQ(s.Function(main + 2), std::make_pair(std::string("main"), 2U));
  EXPECT_FALSE(s.Function(main + size).has_value() && s.Function(main + size)->first == "main");
  const auto line = s.Line(main);
  ASSERT_TRUE(line.has_value());
  EXPECT_TRUE(line->file.ends_with("programs/busy.c")) << line->file;
  EXPECT_EQ(line->line, 4);  // int main(void) {
  EXPECT_EQ(s.Describe(main), "main+0x0 (" + line->file + ":4)");
  // Nothing covers the top of the address space.
  EXPECT_EQ(s.Describe(0xFFFFFFF0), "");

  bool main_listed = false;
  for (const FunctionInfo& f : s.Debug().functions) {
    main_listed = main_listed || (f.name == "main" && f.entry == main && f.line == 4);
  }
  EXPECT_TRUE(main_listed);
}

// What a fault report appends to its program counter: the faulting function and line.
TEST(Symbolizer, NamesWhereAnUnmodelledAccessFaulted) {
  SKIP_WITHOUT_PROGRAMS();
  test::Program program("faults", 1);  // ReadUnmodelled
  const RunResult result = program.Run();
  ASSERT_TRUE(result.fault.has_value());
  const Symbolizer s(program.image(), test::ProgramPath("faults"));
  const std::string where = s.Describe(result.fault->pc);
  EXPECT_TRUE(where.starts_with("ReadUnmodelled+0x")) << where;
  EXPECT_TRUE(where.ends_with("programs/faults.c:24)")) << where;
}

TEST(Symbolizer, AnImageWithoutDebugInformationIsNamedBySymbolsAlone) {
  SKIP_WITHOUT_PROGRAMS();
  const std::string path = test::ProgramPath("busy");
  const std::string stripped = testing::TempDir() + "/busy_stripped.elf";
  // Drop the debug sections the way a release tool would.
  ASSERT_EQ(std::system(("arm-none-eabi-objcopy --strip-debug " + path + " " + stripped).c_str()),
            0);
  const ElfImage image = ElfImage::Load(stripped);
  const Symbolizer s(image, stripped);
  const uint32_t main = image.Address("main").value();
  EXPECT_EQ(s.Describe(main + 4), "main+0x4");
  EXPECT_TRUE(s.Debug().lines.empty());
}

TEST(Symbolizer, TheTargetImageNamesItsSourcesRelativeToTheTree) {
  const char* env = std::getenv("LTE_FW_ELF");
  const std::string path = env != nullptr ? env : LTE_FW_ELF_DEFAULT;
  if (!std::filesystem::exists(path)) {
    GTEST_SKIP() << "no target image at " << path;
  }
  const ElfImage image = ElfImage::Load(path);
  const Symbolizer s(image, path);
  const std::string where = s.Describe(image.Address("main").value());
  EXPECT_TRUE(where.starts_with("main+0x0 (Core/Src/main.cpp:")) << where;
  EXPECT_TRUE(s.Describe(image.Address("HAL_RCC_OscConfig").value() + 2)
                  .starts_with("HAL_RCC_OscConfig+0x2 (Platform/STM32WBA52/hal_rcc.cpp:"));
}

}  // namespace
}  // namespace emu
