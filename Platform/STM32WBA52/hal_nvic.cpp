// Interrupt controller, priority grouping and the core intrinsics the firmware calls.
#include "Platform/STM32WBA52/encodings.h"
#include "Platform/STM32WBA52/mmio.h"
#include "Platform/STM32WBA52/regs.h"
#include "stm32wbaxx_hal.h"

using namespace wba52;

namespace {

constexpr int32_t kFirstConfigurableException = 4;  // MemManage; NMI and HardFault are fixed

void DataAndInstructionBarrier() { __asm volatile("dsb 0xF\n\tisb 0xF" ::: "memory"); }

bool IsLine(IRQn_Type irqn) { return irqn >= 0 && static_cast<uint32_t>(irqn) < irq::kLines; }

}  // namespace

extern "C" void HAL_NVIC_SetPriorityGrouping(uint32_t PriorityGroup) {
  namespace aircr = scb::aircr;
  const uint32_t keep = mmio::Read(scb::kBase, scb::kAircr) &
                        ~(aircr::kVectKeyField.Mask() | aircr::kPrigroup.Mask());
  mmio::Write(
      scb::kBase, scb::kAircr,
      keep | aircr::kVectKeyField.Put(aircr::kVectKeyWrite) | aircr::kPrigroup.Put(PriorityGroup));
}

extern "C" void HAL_NVIC_SetPriority(IRQn_Type IRQn, uint32_t PreemptPriority,
                                     uint32_t SubPriority) {
  const uint32_t group = scb::aircr::kPrigroup.Get(mmio::Read(scb::kBase, scb::kAircr));
  const uint8_t value = enc::NvicPriorityByte(group, PreemptPriority, SubPriority);
  if (IsLine(IRQn)) {
    mmio::Byte(nvic::kBase + nvic::kIpr + static_cast<uint32_t>(IRQn)) = value;
    return;
  }
  const int32_t exception = static_cast<int32_t>(IRQn) + 16;
  if (exception >= kFirstConfigurableException) {
    mmio::Byte(scb::kBase + scb::kShpr1 +
               static_cast<uint32_t>(exception - kFirstConfigurableException)) = value;
  }
}

extern "C" void HAL_NVIC_EnableIRQ(IRQn_Type IRQn) {
  if (IsLine(IRQn)) {
    const uint32_t n = static_cast<uint32_t>(IRQn);
    mmio::Word(nvic::kBase + nvic::kIser + 4U * (n / 32U)) = Bit(n % 32U);
  }
}

// The barriers make sure the line is off before the caller goes on to tear its peripheral down.
extern "C" void HAL_NVIC_DisableIRQ(IRQn_Type IRQn) {
  if (IsLine(IRQn)) {
    const uint32_t n = static_cast<uint32_t>(IRQn);
    mmio::Word(nvic::kBase + nvic::kIcer + 4U * (n / 32U)) = Bit(n % 32U);
    DataAndInstructionBarrier();
  }
}

extern "C" void __disable_irq(void) { __asm volatile("cpsid i" ::: "memory"); }

extern "C" void __enable_irq(void) { __asm volatile("cpsie i" ::: "memory"); }

extern "C" void __WFI(void) { __asm volatile("wfi" ::: "memory"); }
