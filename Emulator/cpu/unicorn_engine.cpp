#include "Emulator/cpu/unicorn_engine.h"

#include <algorithm>
#include <stdexcept>

namespace emu {

UnicornEngine::~UnicornEngine() {
  if (uc_ != nullptr) {
    uc_close(uc_);
  }
}

void UnicornEngine::AddHook(int type, void* callback, void* user) {
  uc_hook handle;
  if (uc_hook_add(uc_, &handle, type, callback, user, 1, 0) != UC_ERR_OK) {
    throw std::runtime_error("unicorn: cannot add a hook");
  }
}

uc_hook UnicornEngine::AddMemoryHook(int type, uc_cb_hookmem_t callback, void* user, uint64_t begin,
                                     uint64_t end) {
  uc_hook handle;
  if (uc_hook_add(uc_, &handle, type, reinterpret_cast<void*>(callback), user, begin, end) !=
      UC_ERR_OK) {
    throw std::runtime_error("unicorn: cannot add a hook");
  }
  return handle;
}

void UnicornEngine::ForgetCode(uint32_t begin, uint32_t end) {
  uc_ctl_remove_cache(uc_, begin, end);
}

void UnicornEngine::Open(Memory& memory, const std::vector<Range>& static_data,
                         std::optional<Range> stack, std::span<Window> windows,
                         const Hooks& hooks) {
  if (uc_ != nullptr) {
    uc_close(uc_);
    uc_ = nullptr;
  }
  if (uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_) !=
          UC_ERR_OK ||
      uc_ctl(uc_, UC_CTL_WRITE(UC_CTL_CPU_MODEL, 1), UC_CPU_ARM_CORTEX_M33) != UC_ERR_OK ||
      // Emulation ends only when asked to: the list of exit addresses is switched on and left
      // empty (Unicorn invalidates the code at an `until` address after every uc_emu_start).
      uc_ctl_exits_enable(uc_) != UC_ERR_OK) {
    throw std::runtime_error("unicorn: cannot open a Cortex-M33");
  }
  MemoryRegion& flash = memory.Flash();
  if (uc_mem_map_ptr(uc_, flash.base, flash.Size(), UC_PROT_READ | UC_PROT_EXEC,
                     flash.bytes.data()) != UC_ERR_OK) {
    throw std::runtime_error("unicorn: cannot map the memory");
  }
  MapSram(memory.Sram(), static_data, stack);
  bool ok = true;
  for (Window& w : windows) {
    ok = ok && uc_mmio_map(uc_, w.base, w.size, hooks.mmio_read, w.user, hooks.mmio_write,
                           w.user) == UC_ERR_OK;
  }
  if (!ok) {
    throw std::runtime_error("unicorn: cannot map the memory");
  }
  AddHook(UC_HOOK_CODE, reinterpret_cast<void*>(hooks.code), hooks.user);
  AddHook(UC_HOOK_INTR, reinterpret_cast<void*>(hooks.interrupt), hooks.user);
  AddHook(UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(hooks.invalid_instruction), hooks.user);
  AddHook(UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT, reinterpret_cast<void*>(hooks.bad_access),
          hooks.user);
}

// Stores to static data are progress for the idle-poll skip. A write hook would see them, but
// with one Unicorn takes its slow path for every load and store of the image; instead the pages
// of static data are mapped read-only and their stores seen by the protection hook. So are the
// pages no segment and no stack claims, when the stack is known: what the image stores there is
// progress too. The stack's own pages stay writable, its stores no one's business but the
// register-poll rule's, which looks at them (WritablePages).
void UnicornEngine::MapSram(MemoryRegion& sram, const std::vector<Range>& static_data,
                            std::optional<Range> stack) {
  uint32_t page = 0;
  if (uc_ctl_get_page_size(uc_, &page) != UC_ERR_OK || page == 0) {
    throw std::runtime_error("unicorn: no page size");
  }
  const auto touches = [](const std::vector<Range>& ranges, uint32_t begin, uint32_t end) {
    return std::any_of(ranges.begin(), ranges.end(),
                       [&](const Range& r) { return r.first < end && begin < r.second; });
  };
  const auto add = [](std::vector<Range>& ranges, uint32_t begin, uint32_t end) {
    if (!ranges.empty() && ranges.back().second == begin) {
      ranges.back().second = end;
    } else {
      ranges.emplace_back(begin, end);
    }
  };
  protected_pages_.clear();
  writable_pages_.clear();
  const uint32_t top = sram.base + sram.Size();
  for (uint32_t at = sram.base; at < top; at += page) {
    const uint32_t end = std::min(top, at + page);
    const bool watched = touches(static_data, at, end) || (stack && !touches({*stack}, at, end));
    add(watched ? protected_pages_ : writable_pages_, at, end);
  }
  const auto map = [&](const Range& r, uint32_t perms) {
    if (uc_mem_map_ptr(uc_, r.first, r.second - r.first, perms,
                       sram.bytes.data() + (r.first - sram.base)) != UC_ERR_OK) {
      throw std::runtime_error("unicorn: cannot map the memory");
    }
  };
  for (const Range& r : protected_pages_) {
    map(r, UC_PROT_READ | UC_PROT_EXEC);
  }
  for (const Range& r : writable_pages_) {
    map(r, UC_PROT_ALL);
  }
}

bool UnicornEngine::OnProtectedPage(uint32_t address) const {
  return std::any_of(protected_pages_.begin(), protected_pages_.end(), [&](const Range& p) {
    return address >= p.first && address - p.first < p.second - p.first;
  });
}

}  // namespace emu
