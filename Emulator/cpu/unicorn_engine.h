// The Unicorn engine under the core: opened as a Cortex-M33 with the chip's memories mapped
// (flash read-only; SRAM read-only but for the pages of the main stack, so that stores to static
// data and to memory no segment or stack claims are seen one by one; the peripheral and system
// windows as MMIO) and the core's hooks added. The core keeps the
// hooks' code; this class keeps Unicorn's handles, its registers and its start and stop.
#ifndef EMU_UNICORN_ENGINE_H
#define EMU_UNICORN_ENGINE_H

#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "Emulator/cpu/memory.h"

namespace emu {

class UnicornEngine {
 public:
  using Range = std::pair<uint32_t, uint32_t>;  // [begin, end)

  // An MMIO window: accesses to [base, base + size) go to the read and write callbacks with
  // `user` and the offset from base.
  struct Window {
    uint32_t base;
    uint32_t size;
    void* user;
  };

  // The core's callbacks, all with `user` as their last argument.
  struct Hooks {
    uc_cb_hookcode_t code;
    uc_cb_hookintr_t interrupt;
    uc_cb_hookinsn_invalid_t invalid_instruction;
    uc_cb_eventmem_t bad_access;
    uc_cb_mmio_read_t mmio_read;
    uc_cb_mmio_write_t mmio_write;
    void* user;
  };

  UnicornEngine() = default;
  ~UnicornEngine();
  UnicornEngine(const UnicornEngine&) = delete;
  UnicornEngine& operator=(const UnicornEngine&) = delete;

  // A fresh engine in its reset state (the last one is closed): `memory` mapped in place. The
  // pages of `static_data` are read-only, and, when the main stack is known, every other page
  // but the stack's. Throws std::runtime_error when Unicorn refuses.
  void Open(Memory& memory, const std::vector<Range>& static_data, std::optional<Range> stack,
            std::span<Window> windows, const Hooks& hooks);

  // True when [address, address + size) starts on a page of SRAM mapped read-only.
  bool OnProtectedPage(uint32_t address) const;
  // The SRAM mapped writable: stores there are seen by nobody.
  const std::vector<Range>& WritablePages() const { return writable_pages_; }

  uc_err Start(uint32_t address) { return uc_emu_start(uc_, address, 0, 0, 0); }
  void Stop() { uc_emu_stop(uc_); }
  // Forgets the translated code of [begin, end): after a store to code the debugger made.
  void ForgetCode(uint32_t begin, uint32_t end);

  // A hook on the loads or stores (UC_HOOK_MEM_READ / UC_HOOK_MEM_WRITE) of [begin, end]; the
  // handle for RemoveHook. While one is added Unicorn takes its slow path for every access.
  uc_hook AddMemoryHook(int type, uc_cb_hookmem_t callback, void* user, uint64_t begin,
                        uint64_t end);
  void RemoveHook(uc_hook hook) { uc_hook_del(uc_, hook); }

  uint32_t Reg(int id) const {
    uint32_t value = 0;
    uc_reg_read(uc_, id, &value);
    return value;
  }
  void SetReg(int id, uint32_t value) { uc_reg_write(uc_, id, &value); }
  uint64_t Reg64(int id) const {
    uint64_t value = 0;
    uc_reg_read(uc_, id, &value);
    return value;
  }
  void SetReg64(int id, uint64_t value) { uc_reg_write(uc_, id, &value); }
  // Several registers in one call: Unicorn's per-call cost is most of an exception's entry.
  template <std::size_t N>
  std::array<uint32_t, N> Regs(std::array<int, N> ids) const;
  template <std::size_t N>
  void SetRegs(std::array<int, N> ids, const std::array<uint32_t, N>& values);
  // As many as `ids` holds (at most kMaxBatch), `values` alike.
  static constexpr std::size_t kMaxBatch = 16;
  void SetRegs(std::span<const int> ids, std::span<const uint32_t> values);

 private:
  void AddHook(int type, void* callback, void* user);
  void MapSram(MemoryRegion& sram, const std::vector<Range>& static_data,
               std::optional<Range> stack);

  uc_engine* uc_ = nullptr;
  std::vector<Range> protected_pages_;
  std::vector<Range> writable_pages_;
};

template <std::size_t N>
std::array<uint32_t, N> UnicornEngine::Regs(std::array<int, N> ids) const {
  std::array<uint32_t, N> values{};
  std::array<void*, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    out[i] = &values[i];
  }
  uc_reg_read_batch(uc_, ids.data(), out.data(), static_cast<int>(N));
  return values;
}

template <std::size_t N>
void UnicornEngine::SetRegs(std::array<int, N> ids, const std::array<uint32_t, N>& values) {
  static_assert(N <= kMaxBatch);
  SetRegs(std::span<const int>(ids), std::span<const uint32_t>(values));
}

inline void UnicornEngine::SetRegs(std::span<const int> ids, std::span<const uint32_t> values) {
  std::array<const void*, kMaxBatch> in{};
  const std::size_t n = std::min({ids.size(), values.size(), kMaxBatch});
  for (std::size_t i = 0; i < n; ++i) {
    in[i] = &values[i];
  }
  uc_reg_write_batch(uc_, const_cast<int*>(ids.data()), const_cast<void* const*>(in.data()),
                     static_cast<int>(n));
}

}  // namespace emu

#endif  // EMU_UNICORN_ENGINE_H
