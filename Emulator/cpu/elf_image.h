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

// A file that is no 32-bit little-endian ARM executable, or whose contents do not fit the chip.
struct ImageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct LoadSegment {
  uint32_t load_address;  // where the bytes are flashed (the physical address)
  uint32_t address;       // where the program uses them (for .data: in SRAM)
  uint32_t mem_size;      // at `address`, including what the start-up code zeroes
  std::vector<uint8_t> bytes;
};

struct Symbol {
  uint32_t value;
  uint32_t size;
  bool function;
};

class ElfImage {
 public:
  // Throws ImageError naming `path` and what is wrong with it.
  static ElfImage Load(const std::string& path);

  const std::vector<LoadSegment>& Segments() const { return segments_; }
  std::optional<Symbol> Find(const std::string& name) const;
  // The address of a function (without the Thumb bit) or of an object, or nullopt.
  std::optional<uint32_t> Address(const std::string& name) const;

 private:
  std::vector<LoadSegment> segments_;
  std::map<std::string, Symbol> symbols_;
};

}  // namespace emu

#endif  // EMU_ELF_IMAGE_H
