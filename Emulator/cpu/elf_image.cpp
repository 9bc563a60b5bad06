#include "Emulator/cpu/elf_image.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "Emulator/cpu/memory.h"

namespace emu {

namespace {

std::string Hex(uint64_t value) {
  char text[24];
  snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
  return text;
}

// All of a file an image is read from, or why it cannot be read.
std::string ReadImageFile(const std::string& path) {
  const auto unreadable = [&path](const std::string& why) {
    return ImageError(ImageError::Kind::kUnreadable, "cannot read '" + path + "': " + why);
  };
  // Without waiting: a FIFO with no writer would hold the open forever.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    throw unreadable(std::strerror(errno));
  }
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat st = {};
  if (fstat(fd, &st) != 0) {
    throw unreadable(std::strerror(errno));
  }
  if (S_ISDIR(st.st_mode)) {
    throw unreadable(std::strerror(EISDIR));
  }
  if (!S_ISREG(st.st_mode)) {
    throw unreadable("not a regular file");
  }
  if (static_cast<uint64_t>(st.st_size) > kMaxImageFile) {
    throw ImageError(path + ": larger than " + std::to_string(kMaxImageFile >> 20) +
                     " MiB, the most an image file may hold");
  }
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      throw unreadable(std::strerror(errno));
    }
    if (n == 0) {
      break;  // it shrank meanwhile: what is there is parsed
    }
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

// libelf's handle on the file's bytes, ended with it.
class ElfFile {
 public:
  ElfFile(std::string bytes, const std::string& name) : name_(name), bytes_(std::move(bytes)) {
    if (elf_version(EV_CURRENT) == EV_NONE) {
      Reject("libelf is out of date");
    }
    elf_ = elf_memory(bytes_.data(), bytes_.size());
    if (elf_ == nullptr || elf_kind(elf_) != ELF_K_ELF) {
      if (elf_ != nullptr) {
        elf_end(elf_);  // the destructor does not run for a constructor that throws
      }
      Reject("not an ELF file");
    }
  }
  ~ElfFile() {
    if (elf_ != nullptr) {
      elf_end(elf_);
    }
  }
  ElfFile(const ElfFile&) = delete;
  ElfFile& operator=(const ElfFile&) = delete;

  Elf* get() const { return elf_; }
  std::string_view bytes() const { return bytes_; }

  [[noreturn]] void Reject(const std::string& why) const { throw ImageError(name_ + ": " + why); }

 private:
  std::string name_;
  std::string bytes_;  // libelf reads them in place
  Elf* elf_ = nullptr;
};

void CheckHeader(const ElfFile& file) {
  GElf_Ehdr header;
  if (gelf_getehdr(file.get(), &header) == nullptr) {
    file.Reject("no ELF header");
  }
  if (header.e_ident[EI_CLASS] != ELFCLASS32 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
      header.e_machine != EM_ARM) {
    file.Reject("not a 32-bit little-endian ARM image");
  }
}

// Each segment is checked before its bytes are touched, and its contents go straight into the
// flash image: however many program headers name the same bytes, the loader never holds more
// than one flash's worth, and a file that would need more ends at the first header too many.
void ReadSegments(const ElfFile& file, std::vector<LoadSegment>* segments,
                  std::vector<uint8_t>* flash) {
  size_t count = 0;
  if (elf_getphdrnum(file.get(), &count) != 0) {
    file.Reject("no program headers");
  }
  const size_t file_size = file.bytes().size();
  const char* raw = file.bytes().data();
  flash->assign(Memory::kFlashSize, 0xFF);  // erased flash reads all ones
  uint64_t contents = 0;
  for (size_t i = 0; i < count; ++i) {
    GElf_Phdr ph;
    if (gelf_getphdr(file.get(), static_cast<int>(i), &ph) == nullptr) {
      file.Reject("unreadable program header");
    }
    if (ph.p_type != PT_LOAD || ph.p_memsz == 0) {
      continue;
    }
    const std::string which = "segment " + std::to_string(i) + ": ";
    if (segments->size() == kMaxLoadSegments) {
      file.Reject("more than " + std::to_string(kMaxLoadSegments) + " loadable segments");
    }
    if (ph.p_offset > file_size || ph.p_filesz > file_size - ph.p_offset) {
      file.Reject(which + "beyond the end of the file");
    }
    if (ph.p_filesz > ph.p_memsz) {
      file.Reject(which + "more contents than its size in memory");
    }
    // What a programmer flashes is all the chip has at power-on: contents elsewhere are lost.
    if (ph.p_filesz > 0 && (ph.p_paddr < Memory::kFlashBase ||
                            ph.p_paddr - Memory::kFlashBase + ph.p_filesz > Memory::kFlashSize)) {
      file.Reject(which + "contents at " + Hex(ph.p_paddr) + " lie outside flash");
    }
    contents += ph.p_filesz;
    if (contents > Memory::kFlashSize) {
      file.Reject(which + "the segments' contents add up to more than the " +
                  std::to_string(Memory::kFlashSize >> 10) + " KiB of flash");
    }
    if (ph.p_filesz > 0) {
      std::memcpy(flash->data() + (ph.p_paddr - Memory::kFlashBase), raw + ph.p_offset,
                  ph.p_filesz);
    }
    segments->push_back(
        LoadSegment{static_cast<uint32_t>(ph.p_paddr), static_cast<uint32_t>(ph.p_vaddr),
                    static_cast<uint32_t>(ph.p_memsz), static_cast<uint32_t>(ph.p_filesz)});
  }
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

ElfImage ElfImage::Load(const std::string& path) { return Parse(ReadImageFile(path), path); }

ElfImage ElfImage::Parse(std::string bytes, const std::string& name) {
  const ElfFile file(std::move(bytes), name);
  CheckHeader(file);
  ElfImage image;
  ReadSegments(file, &image.segments_, &image.flash_);
  image.symbols_ = ReadSymbols(file);
  if (image.segments_.empty()) {
    file.Reject("no loadable segment");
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
