#include "Emulator/cpu/elf_image.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <cstring>

namespace emu {

namespace {

// The open file and libelf's handle on it, closed together.
class ElfFile {
 public:
  explicit ElfFile(const std::string& path) : path_(path) {
    if (elf_version(EV_CURRENT) == EV_NONE) {
      Fail("libelf is out of date");
    }
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      Fail(std::strerror(errno));
    }
    elf_ = elf_begin(fd_, ELF_C_READ, nullptr);
    if (elf_ == nullptr || elf_kind(elf_) != ELF_K_ELF) {
      Close();  // the destructor does not run for a constructor that throws
      Fail("not an ELF file");
    }
  }
  ~ElfFile() { Close(); }
  ElfFile(const ElfFile&) = delete;
  ElfFile& operator=(const ElfFile&) = delete;

  Elf* get() const { return elf_; }

  [[noreturn]] void Fail(const std::string& why) const { throw ImageError(path_ + ": " + why); }

 private:
  void Close() {
    if (elf_ != nullptr) {
      elf_end(elf_);
      elf_ = nullptr;
    }
    if (fd_ >= 0) {
      close(fd_);
      fd_ = -1;
    }
  }

  std::string path_;
  int fd_ = -1;
  Elf* elf_ = nullptr;
};

void CheckHeader(const ElfFile& file) {
  GElf_Ehdr header;
  if (gelf_getehdr(file.get(), &header) == nullptr) {
    file.Fail("no ELF header");
  }
  if (header.e_ident[EI_CLASS] != ELFCLASS32 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
      header.e_machine != EM_ARM) {
    file.Fail("not a 32-bit little-endian ARM image");
  }
}

std::vector<LoadSegment> ReadSegments(const ElfFile& file) {
  size_t count = 0;
  if (elf_getphdrnum(file.get(), &count) != 0) {
    file.Fail("no program headers");
  }
  size_t file_size = 0;
  const char* raw = elf_rawfile(file.get(), &file_size);
  std::vector<LoadSegment> segments;
  for (size_t i = 0; i < count; ++i) {
    GElf_Phdr ph;
    if (gelf_getphdr(file.get(), static_cast<int>(i), &ph) == nullptr) {
      file.Fail("unreadable program header");
    }
    if (ph.p_type != PT_LOAD || ph.p_memsz == 0) {
      continue;
    }
    if (ph.p_offset + ph.p_filesz > file_size || raw == nullptr) {
      file.Fail("segment beyond the end of the file");
    }
    LoadSegment s{static_cast<uint32_t>(ph.p_paddr),
                  static_cast<uint32_t>(ph.p_vaddr),
                  static_cast<uint32_t>(ph.p_memsz),
                  {}};
    s.bytes.assign(raw + ph.p_offset, raw + ph.p_offset + ph.p_filesz);
    segments.push_back(std::move(s));
  }
  return segments;
}

std::map<std::string, Symbol> ReadSymbols(const ElfFile& file) {
  std::map<std::string, Symbol> symbols;
  Elf_Scn* section = nullptr;
  while ((section = elf_nextscn(file.get(), section)) != nullptr) {
    GElf_Shdr sh;
    if (gelf_getshdr(section, &sh) == nullptr || sh.sh_type != SHT_SYMTAB) {
      continue;
    }
    Elf_Data* data = elf_getdata(section, nullptr);
    const size_t count = sh.sh_entsize == 0 ? 0 : sh.sh_size / sh.sh_entsize;
    for (size_t i = 0; data != nullptr && i < count; ++i) {
      GElf_Sym sym;
      if (gelf_getsym(data, static_cast<int>(i), &sym) == nullptr || sym.st_shndx == SHN_UNDEF) {
        continue;
      }
      const char* name = elf_strptr(file.get(), sh.sh_link, sym.st_name);
      if (name == nullptr || *name == '\0') {
        continue;
      }
      const bool function = GELF_ST_TYPE(sym.st_info) == STT_FUNC;
      // A global definition wins over a local one of the same name.
      if (symbols.count(name) == 0 || GELF_ST_BIND(sym.st_info) != STB_LOCAL) {
        symbols[name] = Symbol{static_cast<uint32_t>(sym.st_value),
                               static_cast<uint32_t>(sym.st_size), function};
      }
    }
  }
  return symbols;
}

}  // namespace

ElfImage ElfImage::Load(const std::string& path) {
  ElfFile file(path);
  CheckHeader(file);
  ElfImage image;
  image.segments_ = ReadSegments(file);
  image.symbols_ = ReadSymbols(file);
  if (image.segments_.empty()) {
    file.Fail("no loadable segment");
  }
  return image;
}

std::optional<Symbol> ElfImage::Find(const std::string& name) const {
  const auto it = symbols_.find(name);
  if (it == symbols_.end()) {
    return std::nullopt;
  }
  return it->second;
}

std::optional<uint32_t> ElfImage::Address(const std::string& name) const {
  const std::optional<Symbol> s = Find(name);
  if (!s) {
    return std::nullopt;
  }
  return s->function ? s->value & ~1U : s->value;
}

}  // namespace emu
