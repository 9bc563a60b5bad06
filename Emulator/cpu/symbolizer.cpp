#include "Emulator/cpu/symbolizer.h"

#include <cxxabi.h>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace emu {

namespace {

// A readable file for libdw, closed with it.
class DwarfFile {
 public:
  explicit DwarfFile(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ >= 0) {
      dwarf_ = dwarf_begin(fd_, DWARF_C_READ);
    }
  }
  ~DwarfFile() {
    if (dwarf_ != nullptr) {
      dwarf_end(dwarf_);
    }
    if (fd_ >= 0) {
      close(fd_);
    }
  }
  DwarfFile(const DwarfFile&) = delete;
  DwarfFile& operator=(const DwarfFile&) = delete;
  Dwarf* get() const { return dwarf_; }

 private:
  int fd_;
  Dwarf* dwarf_ = nullptr;
};

std::string Offset(uint32_t offset) {
  char text[16];
  std::snprintf(text, sizeof text, "+0x%x", static_cast<unsigned>(offset));
  return text;
}

// "./Core/Src/eg91.cpp" and "Core/Src/eg91.cpp" are one file.
const char* Tidy(const char* name) {
  while (std::strncmp(name, "./", 2) == 0) {
    name += 2;
  }
  return name;
}

void ReadFunctions(Dwarf_Die* parent, DebugTables& t);

void ReadUnit(Dwarf_Die* cu, DebugTables& t) {
  Dwarf_Lines* lines = nullptr;
  size_t count = 0;
  if (dwarf_getsrclines(cu, &lines, &count) == 0) {
    for (size_t i = 0; i < count; ++i) {
      Dwarf_Line* l = dwarf_onesrcline(lines, i);
      Dwarf_Addr address = 0;
      int line = 0;
      bool end = false;
      const char* name = l == nullptr ? nullptr : dwarf_linesrc(l, nullptr, nullptr);
      if (name == nullptr || dwarf_lineaddr(l, &address) != 0 || dwarf_lineno(l, &line) != 0 ||
          dwarf_lineendsequence(l, &end) != 0) {
        continue;
      }
      t.lines.push_back(LineRow{static_cast<uint32_t>(address), t.FileIndex(name), line, end});
    }
  }
  ReadFunctions(cu, t);
}

// The functions with code of their own, at any depth (a class's member functions are inside it).
void ReadFunctions(Dwarf_Die* parent, DebugTables& t) {
  Dwarf_Die die;
  if (dwarf_child(parent, &die) != 0) {
    return;
  }
  do {
    const int tag = dwarf_tag(&die);
    Dwarf_Addr low = 0;
    if (tag == DW_TAG_subprogram && dwarf_lowpc(&die, &low) == 0) {
      Dwarf_Attribute attribute;
      const char* name =
          dwarf_formstring(dwarf_attr_integrate(&die, DW_AT_linkage_name, &attribute));
      if (name == nullptr) {
        name = dwarf_diename(&die);
      }
      const char* decl_file = dwarf_decl_file(&die);
      int line = 0;
      if (name != nullptr && decl_file != nullptr && dwarf_decl_line(&die, &line) == 0) {
        t.functions.push_back(
            FunctionInfo{name, t.FileIndex(decl_file), line, static_cast<uint32_t>(low) & ~1U});
      }
    } else if (tag == DW_TAG_namespace || tag == DW_TAG_class_type ||
               tag == DW_TAG_structure_type) {
      ReadFunctions(&die, t);
    }
  } while (dwarf_siblingof(&die, &die) == 0);
}

// A C++ function as people name it, without its parameters ("wba52::WaitUntil" for
// _ZN5wba529WaitUntilEmmmmm); any other name as it is.
std::string Readable(const std::string& name) {
  int status = 0;
  char* text = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  if (status != 0 || text == nullptr) {
    return name;
  }
  std::string demangled(text);
  std::free(text);
  // The parameter list is the last top-level parenthesis ("(anonymous namespace)" is not one).
  int depth = 0;
  for (size_t i = demangled.size(); i-- > 0;) {
    if (demangled[i] == ')') {
      ++depth;
    } else if (demangled[i] == '(' && --depth == 0) {
      return demangled.substr(0, i);
    }
  }
  return demangled;
}

}  // namespace

Symbolizer::Symbolizer(const ElfImage& image, const std::string& path) {
  for (const auto& [name, s] : image.Symbols()) {
    // Arm's mapping symbols ($t, $d) mark code and data, they name nothing.
    if (s.function && name[0] != '$') {
      symbols_.push_back(FunctionSymbol{s.value & ~1U, s.size, Readable(name)});
    }
  }
  std::sort(symbols_.begin(), symbols_.end(),
            [](const FunctionSymbol& a, const FunctionSymbol& b) { return a.begin < b.begin; });
  ReadDebugInfo(path);
}

uint32_t DebugTables::FileIndex(const char* name) {
  const auto [it, added] = index_.try_emplace(Tidy(name), static_cast<uint32_t>(files.size()));
  if (added) {
    files.push_back(it->first);
  }
  return it->second;
}

void Symbolizer::ReadDebugInfo(const std::string& path) {
  const DwarfFile file(path);
  if (file.get() == nullptr) {
    return;  // built without debug information, or with some libdw cannot read
  }
  Dwarf_Off offset = 0;
  Dwarf_Off next = 0;
  size_t header_size = 0;
  while (dwarf_nextcu(file.get(), offset, &next, &header_size, nullptr, nullptr, nullptr) == 0) {
    Dwarf_Die cu;
    if (dwarf_offdie(file.get(), offset + header_size, &cu) != nullptr) {
      ReadUnit(&cu, debug_);
    }
    offset = next;
  }
  std::stable_sort(debug_.lines.begin(), debug_.lines.end(),
                   [](const LineRow& a, const LineRow& b) { return a.address < b.address; });
}

std::optional<std::pair<std::string, uint32_t>> Symbolizer::Function(uint32_t pc) const {
  auto it = std::upper_bound(symbols_.begin(), symbols_.end(), pc,
                             [](uint32_t a, const FunctionSymbol& s) { return a < s.begin; });
  if (it == symbols_.begin()) {
    return std::nullopt;
  }
  const auto next = it--;
  // A symbol of size 0 (a hand-written label) covers up to the next one.
  const bool covers =
      it->size == 0 ? next == symbols_.end() || pc < next->begin : pc - it->begin < it->size;
  if (!covers) {
    return std::nullopt;
  }
  return std::make_pair(it->name, pc - it->begin);
}

std::optional<SourceLine> Symbolizer::Line(uint32_t pc) const {
  const std::vector<LineRow>& lines = debug_.lines;
  auto it = std::upper_bound(lines.begin(), lines.end(), pc,
                             [](uint32_t a, const LineRow& r) { return a < r.address; });
  if (it == lines.begin()) {
    return std::nullopt;
  }
  --it;
  if (it->end) {
    return std::nullopt;
  }
  return SourceLine{debug_.files[it->file], it->line};
}

std::string Symbolizer::Describe(uint32_t pc) const {
  std::string text;
  if (const auto f = Function(pc)) {
    text = f->first + Offset(f->second);
  }
  if (const auto l = Line(pc)) {
    text += (text.empty() ? "(" : " (") + l->file + ":" + std::to_string(l->line) + ")";
  }
  return text;
}

}  // namespace emu
