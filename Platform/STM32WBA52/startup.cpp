// Reset entry and vector table of the STM32WBA52: 16 core entries and the chip's 71 interrupt
// lines. The initial stack pointer, word 0, is placed by the linker script (lte-fw.ld).
#include <cstdint>

#include "Platform/STM32WBA52/mmio.h"
#include "Platform/STM32WBA52/regs.h"
#include "firmware_if.h"

using namespace wba52;

extern "C" {
// Linker script symbols.
extern uint32_t __vectors_start[];
extern uint32_t __stack_start[];
extern uint32_t __data_start[];
extern uint32_t __data_end[];
extern const uint32_t __data_load[];
extern uint32_t __bss_start[];
extern uint32_t __bss_end[];
extern void (*const __init_array_start[])();
extern void (*const __init_array_end[])();

[[noreturn]] void Reset_Handler();
void Default_Handler();
}

// The firmware's entry. C++ does not let a program call main, so it is reached by its symbol.
extern "C" int FirmwareMain() __asm__("main");

namespace {

using Handler = void (*)();

constexpr uint32_t kCoreEntries = 15;  // after the stack pointer word
constexpr uint32_t kEntries = kCoreEntries + irq::kLines;

constexpr Handler Irq(uint32_t line) {
  switch (line) {
    case irq::kUsart1:
      return USART1_IRQHandler;
    case irq::kHsem:
      return HSEM_IRQHandler;
    default:
      return Default_Handler;
  }
}

struct VectorTable {
  Handler entries[kEntries];
};

constexpr VectorTable MakeTable() {
  VectorTable t{};
  const Handler core[kCoreEntries] = {Reset_Handler,     NMI_Handler,      HardFault_Handler,
                                      MemManage_Handler, BusFault_Handler, UsageFault_Handler,
                                      Default_Handler,  // SecureFault
                                      nullptr,           nullptr,          nullptr,
                                      SVC_Handler,       DebugMon_Handler, nullptr,
                                      PendSV_Handler,    SysTick_Handler};
  for (uint32_t i = 0; i < kCoreEntries; ++i) {
    t.entries[i] = core[i];
  }
  for (uint32_t line = 0; line < irq::kLines; ++line) {
    t.entries[kCoreEntries + line] = Irq(line);
  }
  return t;
}

}  // namespace

// Entries 1..86; "used" keeps it although nothing refers to it by name.
extern "C" __attribute__((section(".vectors.handlers"), used)) const VectorTable kVectorTable =
    MakeTable();

// Every vector the firmware does not handle stops the system here, silently.
extern "C" void Default_Handler() {
  while (true) {
    __asm volatile("");
  }
}

extern "C" void Reset_Handler() {
  // Full access to the floating-point unit before any code could use it.
  mmio::Modify(scb::kBase, scb::kCpacr, scb::cpacr::kCp10.Mask() | scb::cpacr::kCp11.Mask(),
               scb::cpacr::kCp10.Put(scb::cpacr::kFullAccess) |
                   scb::cpacr::kCp11.Put(scb::cpacr::kFullAccess));
  mmio::Write(scb::kBase, scb::kVtor, reinterpret_cast<uintptr_t>(__vectors_start));
  // A stack overflow faults at the stack's base instead of running into static data.
  __asm volatile("msr msplim, %0\n\tdsb 0xF\n\tisb 0xF" : : "r"(__stack_start) : "memory");

  const uint32_t* source = __data_load;
  for (uint32_t* p = __data_start; p < __data_end; ++p) {
    *p = *source++;
  }
  for (uint32_t* p = __bss_start; p < __bss_end; ++p) {
    *p = 0;
  }
  // The linker script puts .preinit_array ahead of .init_array in one table.
  for (auto* call = __init_array_start; call != __init_array_end; ++call) {
    (*call)();
  }

  (void)FirmwareMain();
  while (true) {
    __asm volatile("");
  }
}
