// The image as a programmer would flash it: the file contents of the ELF's loadable segments at
// their load addresses, plus the symbol table for what the emulator needs to find by name.
#ifndef EMU_ELF_IMAGE_H
#define EMU_ELF_IMAGE_H

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace emu {

// A file that cannot be read (66), or that is no 32-bit little-endian ARM executable or whose
// contents do not fit the chip (65).
struct ImageError : std::runtime_error {
  enum class Kind { kUnreadable, kInvalid };
  ImageError(Kind kind, const std::string& what) : std::runtime_error(what), kind(kind) {}
  explicit ImageError(const std::string& what) : ImageError(Kind::kInvalid, what) {}
  Kind kind;
};

struct LoadSegment {
  uint32_t load_address;  // where the bytes are flashed (the physical address)
  uint32_t address;       // where the program uses them (for .data: in SRAM)
  uint32_t mem_size;      // at `address`, including what the start-up code zeroes
  uint32_t file_size;     // the bytes at `load_address` in the flash contents
};

struct Symbol {
  uint32_t value;
  uint32_t size;
  bool function;
};

// What a file may hold before it is refused unread: many times an image with its debug
// information (about 80 KiB here), and all that the loader keeps of a valid one is flash-sized.
constexpr uint64_t kMaxImageFile = uint64_t{64} << 20;
// Loadable segments: an image has three or four (vectors and code, data, zeroed data).
constexpr size_t kMaxLoadSegments = 64;

class ElfImage {
 public:
  // Throws ImageError naming `path` and what is wrong with it: kUnreadable for a file that is
  // missing, unreadable or no regular file (a directory, a FIFO), kInvalid for the rest.
  static ElfImage Load(const std::string& path);
  // The same for the bytes of a file, named `name` in the errors.
  static ElfImage Parse(std::string bytes, const std::string& name);

  const std::vector<LoadSegment>& Segments() const { return segments_; }
  // Flash as a programmer leaves it: the segments' contents, erased (0xFF) elsewhere.
  const std::vector<uint8_t>& Flash() const { return flash_; }
  std::optional<Symbol> Find(const std::string& name) const;
  // The address of a function (without the Thumb bit) or of an object, or nullopt.
  std::optional<uint32_t> Address(const std::string& name) const;
  // Every symbol by name (a function's value with the Thumb bit, as the file has it).
  const std::map<std::string, Symbol>& Symbols() const { return symbols_; }

 private:
  std::vector<LoadSegment> segments_;
  std::vector<uint8_t> flash_;
  std::map<std::string, Symbol> symbols_;
};

}  // namespace emu

#endif  // EMU_ELF_IMAGE_H
