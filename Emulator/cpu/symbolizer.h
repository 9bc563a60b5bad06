// Where a program counter is in the image's sources: the function symbol and offset from the ELF's
// symbol table, and the file and line from its debug information (DWARF, read with elfutils'
// libdw) where the image has it. Every report that names a program counter says where it is
// through Describe; the coverage report takes the line table and the functions whole.
//
// File names are given as the debug information has them; the target build makes them relative
// to the source tree, so that a message reads the same on every machine.
#ifndef EMU_SYMBOLIZER_H
#define EMU_SYMBOLIZER_H

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Emulator/cpu/elf_image.h"

namespace emu {

struct SourceLine {
  std::string file;
  int line;
};

// One row of the line table: the instructions from `address` to the next row's address belong to
// `line` of `file`; an end row closes a run of addresses and belongs to no line.
struct LineRow {
  uint32_t address;
  uint32_t file;  // index into DebugTables::files
  int line;
  bool end;
};

// A function of the debug information, out of line: its entry and the line it is declared on.
struct FunctionInfo {
  std::string name;  // the linkage name where it has one (C++), else its name
  uint32_t file;     // index into DebugTables::files
  int line;
  uint32_t entry;  // without the Thumb bit
};

// What the debug information says: the files, the line table and the functions.
struct DebugTables {
  std::vector<std::string> files;
  std::vector<LineRow> lines;  // sorted by address; at one address the last row counts
  std::vector<FunctionInfo> functions;
  // The index of `name` in `files`, added when new.
  uint32_t FileIndex(const char* name);

 private:
  std::unordered_map<std::string, uint32_t> index_;
};

class Symbolizer {
 public:
  // Reads the symbols of `image` and the debug information of the ELF file at `path`. An image
  // without debug information (or with some libdw cannot read) is symbolized by its symbols
  // alone; one without symbols by the addresses alone.
  Symbolizer(const ElfImage& image, const std::string& path);

  // "HAL_RCC_OscConfig+0x34 (Platform/STM32WBA52/hal_rcc.cpp:57)": as much as is known, empty for
  // an address no function symbol covers and no line names. C++ functions go by their names
  // without parameters ("wba52::WaitUntil+0x8").
  std::string Describe(uint32_t pc) const;
  // The function symbol covering `pc` (demangled) and the offset into it.
  std::optional<std::pair<std::string, uint32_t>> Function(uint32_t pc) const;
  std::optional<SourceLine> Line(uint32_t pc) const;

  const DebugTables& Debug() const { return debug_; }

 private:
  struct FunctionSymbol {
    uint32_t begin;
    uint32_t size;
    std::string name;
  };
  void ReadDebugInfo(const std::string& path);

  std::vector<FunctionSymbol> symbols_;  // sorted by begin
  DebugTables debug_;
};

}  // namespace emu

#endif  // EMU_SYMBOLIZER_H
