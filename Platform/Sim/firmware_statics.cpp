#include "firmware_statics.h"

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

// Byte by byte through volatile pointers, out of the sanitizers' sight: with AddressSanitizer the
// sections hold the poisoned gaps between globals, which a checked copy would report, and the
// compiler must not turn the loop back into a call of the checked memcpy.
__attribute__((no_sanitize("address"))) void CopyBytes(char* to, const char* from, size_t n) {
  volatile char* out = to;
  const volatile char* in = from;
  for (size_t i = 0; i < n; ++i) {
    out[i] = in[i];
  }
}

__attribute__((no_sanitize("address"))) void ZeroBytes(char* to, size_t n) {
  volatile char* out = to;
  for (size_t i = 0; i < n; ++i) {
    out[i] = 0;
  }
}

// The initial values of .data, taken while the program starts, before any firmware code runs
// (the firmware has no constructors of its own to run before it).
std::vector<char> InitialData() {
  std::vector<char> image(Size(__start_fw_data, __stop_fw_data));
  CopyBytes(image.data(), __start_fw_data, image.size());
  return image;
}
const std::vector<char> kInitialData = InitialData();

}  // namespace

void ResetFirmwareStatics() {
  CopyBytes(__start_fw_data, kInitialData.data(), kInitialData.size());
  ZeroBytes(__start_fw_bss, Size(__start_fw_bss, __stop_fw_bss));
}

size_t FirmwareDataSize() { return Size(__start_fw_data, __stop_fw_data); }
size_t FirmwareBssSize() { return Size(__start_fw_bss, __stop_fw_bss); }

}  // namespace sim
