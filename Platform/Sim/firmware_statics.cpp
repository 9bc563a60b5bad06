#include "Platform/Sim/firmware_statics.h"

#include <cstdint>
#include <vector>

// Bounds of the firmware's sections, made by the linker for sections whose names are C
// identifiers. Weak: a program without the firmware, or a firmware with nothing in a section,
// has none, and they read as null.
extern "C" {
extern char __start_fw_data[] __attribute__((weak));
extern char __stop_fw_data[] __attribute__((weak));
extern char __start_fw_bss[] __attribute__((weak));
extern char __stop_fw_bss[] __attribute__((weak));
}

namespace sim {

namespace {

size_t Size(const char* start, const char* stop) {
  return start != nullptr && stop != nullptr ? static_cast<size_t>(stop - start) : 0;
}

bool WordAligned(const char* p) { return reinterpret_cast<uintptr_t>(p) % sizeof(uint64_t) == 0; }

// Copies `n` bytes from `from`, or zeroes them when `from` is null. Through volatile pointers, out
// of the sanitizers' sight: with AddressSanitizer the sections hold the poisoned gaps between
// globals, which a checked copy would report, and the compiler must not turn the loops back into
// calls of the checked memcpy or memset. Word by word while both ends are aligned (the sections
// are, and a reset runs before every fuzzed input), then byte by byte.
__attribute__((no_sanitize("address"))) void StoreBytes(char* to, const char* from, size_t n) {
  size_t i = 0;
  if (WordAligned(to) && (from == nullptr || WordAligned(from))) {
    for (; i + sizeof(uint64_t) <= n; i += sizeof(uint64_t)) {
      *reinterpret_cast<volatile uint64_t*>(to + i) =
          from != nullptr ? *reinterpret_cast<const volatile uint64_t*>(from + i) : 0;
    }
  }
  for (; i < n; ++i) {
    *static_cast<volatile char*>(to + i) =
        from != nullptr ? *static_cast<const volatile char*>(from + i) : '\0';
  }
}

// The initial values of .data, taken while the program starts, before any firmware code runs
// (the firmware has no constructors of its own to run before it).
std::vector<char> InitialData() {
  std::vector<char> image(Size(__start_fw_data, __stop_fw_data));
  StoreBytes(image.data(), __start_fw_data, image.size());
  return image;
}
const std::vector<char> kInitialData = InitialData();

}  // namespace

void ResetFirmwareStatics() {
  StoreBytes(__start_fw_data, kInitialData.data(), kInitialData.size());
  StoreBytes(__start_fw_bss, nullptr, Size(__start_fw_bss, __stop_fw_bss));
}

size_t FirmwareDataSize() { return Size(__start_fw_data, __stop_fw_data); }
size_t FirmwareBssSize() { return Size(__start_fw_bss, __stop_fw_bss); }

}  // namespace sim
