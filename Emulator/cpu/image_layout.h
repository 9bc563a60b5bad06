// What the core needs to know of the image's layout, worked out once from the ELF when the core is
// made: the flash contents at power-on, where the main stack and the static data lie, and the
// instructions the run loop must look at closely (the tick function, main, the MSPLIM writes and
// the IT blocks). A reset copies from here; nothing in it changes during a run.
#ifndef EMU_IMAGE_LAYOUT_H
#define EMU_IMAGE_LAYOUT_H

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Emulator/cpu/elf_image.h"
#include "Emulator/cpu/stack_watch.h"
#include "Emulator/cpu/timeline.h"

namespace emu {

// The symbols the layout is found by.
struct LayoutSymbols {
  std::string tick_function;
  std::string main_function;
  std::string stack_base;  // without it the stack is not watched
  std::string stack_top;   // without it the initial stack pointer is taken
};

struct ImageLayout {
  using Range = std::pair<uint32_t, uint32_t>;  // [begin, end)

  // Throws ImageError when the stack's symbols do not give word-aligned SRAM.
  ImageLayout(const ElfImage& image, const LayoutSymbols& symbols);

  // The whole flash as programmed: the segments' contents, erased (0xFF) elsewhere.
  std::vector<uint8_t> flash;
  std::optional<StackRegion> stack;
  // SRAM the image's segments occupy, outside the stack: stores there are progress for the
  // idle-poll skip.
  std::vector<Range> static_data;
  // Where the image writes MSPLIM (MSR MSPLIM, Rn: Unicorn enforces the limit without saying it,
  // so it is shadowed) and reads BASEPRI (MRS Rd, BASEPRI: its unimplemented bits read as zero).
  std::vector<uint32_t> register_sites;
  uint64_t tick_function = kNever;
  std::optional<uint32_t> main_function;

  bool IsRegisterSite(uint64_t address) const {
    for (const uint32_t site : register_sites) {
      if (site == address) {
        return true;
      }
    }
    return false;
  }
  // Flash halfwords that may lie in an IT block (or be one), by pattern: Unicorn ends a slice
  // inside an IT block only after it. True outside flash too.
  bool MayBeInItBlock(uint64_t address) const;
  // True when `address` lies in static data.
  bool IsStaticData(uint32_t address) const;

 private:
  void MarkItBlocks();

  std::vector<bool> it_blocks_;
};

}  // namespace emu

#endif  // EMU_IMAGE_LAYOUT_H
