// Feeds arbitrary bytes to the image loader as an ELF file: libelf and the loader's own checks.
//
// Beyond crashes and the sanitizers' findings it checks what the loader promises: an accepted
// image has one to kMaxLoadSegments segments whose contents lie in flash and add up to no more
// than flash holds, kept in a flash-sized image; a refused one says why in one line naming the
// file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "Emulator/cpu/elf_image.h"
#include "Emulator/cpu/memory.h"
#include "file_checks.h"

namespace {

using emu::Memory;
using fuzz::Require;

void CheckImage(const emu::ElfImage& image) {
  const auto& segments = image.Segments();
  Require(!segments.empty() && segments.size() <= emu::kMaxLoadSegments,
          "an image has 1 to kMaxLoadSegments segments");
  Require(image.Flash().size() == Memory::kFlashSize, "the flash image is flash-sized");
  uint64_t contents = 0;
  for (const emu::LoadSegment& s : segments) {
    Require(s.file_size <= s.mem_size, "a segment's contents fit its memory");
    Require(s.file_size == 0 ||
                (s.load_address >= Memory::kFlashBase &&
                 uint64_t{s.load_address} - Memory::kFlashBase + s.file_size <= Memory::kFlashSize),
            "a segment's contents lie in flash");
    contents += s.file_size;
  }
  Require(contents <= Memory::kFlashSize, "the contents add up to no more than flash");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string name = "fuzz.elf";
  try {
    CheckImage(emu::ElfImage::Parse(std::string(reinterpret_cast<const char*>(data), size), name));
  } catch (const emu::ImageError& e) {
    const std::string message = e.what();
    Require(message.starts_with(name + ": "), "a message names the file", message);
    fuzz::CheckMessage(message);
  }
  return 0;
}
