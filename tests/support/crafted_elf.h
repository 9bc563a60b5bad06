// ELF files made byte by byte for the loader's tests and the ELF fuzzer's seeds: a 32-bit
// little-endian ARM executable whose fields each case may change, with the smallest program the
// chip can run (a vector table whose reset handler waits for interrupts for ever).
#ifndef TESTS_SUPPORT_CRAFTED_ELF_H
#define TESTS_SUPPORT_CRAFTED_ELF_H

#include <cstdint>
#include <string>
#include <vector>

namespace test {

struct CraftedElf {
  static constexpr uint32_t kFlash = 0x08000000;
  static constexpr uint32_t kSram = 0x20000000;
  static constexpr uint32_t kNoOffset = 0xFFFFFFFF;

  struct Segment {
    uint32_t paddr = kFlash;
    uint32_t vaddr = kFlash;
    uint32_t filesz = 0;          // 0: the whole payload
    uint32_t memsz = 0;           // 0: filesz
    uint32_t offset = kNoOffset;  // where in the file; by default the payload's start
    uint32_t type = 1;            // PT_LOAD
  };
  struct Sym {
    std::string name;
    uint32_t value;
    uint32_t size = 0;
    bool function = false;
  };

  uint8_t elf_class = 1;  // ELFCLASS32
  uint8_t data = 1;       // ELFDATA2LSB
  uint16_t machine = 40;  // EM_ARM
  // Initial SP, reset vector (Thumb), then WFI and a branch to itself.
  std::string payload{"\x00\x10\x00\x20\x09\x00\x00\x08\x30\xBF\xFE\xE7", 12};
  std::vector<Segment> segments{Segment{}};
  std::vector<Sym> symbols;

  std::string Bytes() const {
    std::string out;
    const uint32_t phoff = 52;
    const auto payload_at = static_cast<uint32_t>(phoff + 32 * segments.size());
    const uint32_t symtab_at = payload_at + static_cast<uint32_t>(payload.size());
    std::string strtab(1, '\0');
    std::string symtab(16, '\0');
    for (const Sym& s : symbols) {
      Put32(symtab, static_cast<uint32_t>(strtab.size()));
      Put32(symtab, s.value);
      Put32(symtab, s.size);
      symtab += static_cast<char>((1 << 4) | (s.function ? 2 : 1));  // global function or object
      symtab += '\0';
      Put16(symtab, 1);  // defined in section 1
      strtab += s.name + '\0';
    }
    const std::string shstrtab("\0.text\0.symtab\0.strtab\0.shstrtab\0", 33);
    const uint32_t strtab_at = symtab_at + static_cast<uint32_t>(symtab.size());
    const uint32_t shstrtab_at = strtab_at + static_cast<uint32_t>(strtab.size());
    const uint32_t shoff = shstrtab_at + static_cast<uint32_t>(shstrtab.size());
    const bool sections = !symbols.empty();

    out += std::string(
        "\x7F"
        "ELF",
        4);
    out += static_cast<char>(elf_class);
    out += static_cast<char>(data);
    out += '\x01';
    out += std::string(9, '\0');
    Put16(out, 2);  // ET_EXEC
    Put16(out, machine);
    Put32(out, 1);
    Put32(out, kFlash + 9);
    Put32(out, phoff);
    Put32(out, sections ? shoff : 0);
    Put32(out, 0x05000400);
    Put16(out, 52);
    Put16(out, 32);
    Put16(out, static_cast<uint16_t>(segments.size()));
    Put16(out, 40);
    Put16(out, sections ? 5 : 0);
    Put16(out, sections ? 4 : 0);
    for (const Segment& s : segments) {
      const uint32_t filesz = s.filesz != 0 ? s.filesz : static_cast<uint32_t>(payload.size());
      Put32(out, s.type);
      Put32(out, s.offset != kNoOffset ? s.offset : payload_at);
      Put32(out, s.vaddr);
      Put32(out, s.paddr);
      Put32(out, filesz);
      Put32(out, s.memsz != 0 ? s.memsz : filesz);
      Put32(out, 5);  // read, execute
      Put32(out, 4);
    }
    out += payload;
    if (sections) {
      out += symtab + strtab + shstrtab;
      out += std::string(40, '\0');
      Section(out, 1, 1, 6, payload_at, static_cast<uint32_t>(payload.size()), 0, 0);
      Section(out, 7, 2, 0, symtab_at, static_cast<uint32_t>(symtab.size()), 3, 16);
      Section(out, 15, 3, 0, strtab_at, static_cast<uint32_t>(strtab.size()), 0, 0);
      Section(out, 23, 3, 0, shstrtab_at, static_cast<uint32_t>(shstrtab.size()), 0, 0);
    }
    return out;
  }

 private:
  static void Put16(std::string& out, uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
  }
  static void Put32(std::string& out, uint32_t v) {
    Put16(out, static_cast<uint16_t>(v & 0xFFFF));
    Put16(out, static_cast<uint16_t>(v >> 16));
  }
  static void Section(std::string& out, uint32_t name, uint32_t type, uint32_t flags,
                      uint32_t offset, uint32_t size, uint32_t link, uint32_t entsize) {
    for (const uint32_t v : {name, type, flags, uint32_t{0}, offset, size, link,
                             type == 2 ? uint32_t{1} : uint32_t{0}, uint32_t{4}, entsize}) {
      Put32(out, v);
    }
  }
};

}  // namespace test

#endif  // TESTS_SUPPORT_CRAFTED_ELF_H
