// The vendor calls of the core on the HAL-level board: start-up, tick and delay, interrupt
// controller and the intrinsics.
#include "Platform/Sim/mcu.h"

using sim::Failable;
using sim::mcu;

extern "C" HAL_StatusTypeDef HAL_Init(void) {
  if (mcu().CallFails(Failable::HAL_Init)) {
    return HAL_ERROR;
  }
  HAL_NVIC_SetPriorityGrouping(NVIC_PRIORITYGROUP_4);
  mcu().ConfigureSysTick(mcu().clocks.hclk);
  mcu().Nvic(SysTick_IRQn).preempt = TICK_INT_PRIORITY;
  mcu().Nvic(SysTick_IRQn).enabled = true;
  HAL_MspInit();
  return HAL_OK;
}

extern "C" void HAL_IncTick(void) { mcu().SetTick(mcu().Tick() + 1U); }

// Out of line, as the target's: the board tells a polling loop by the call site.
extern "C" [[gnu::noinline]] uint32_t HAL_GetTick(void) {
  return mcu().PollTick(__builtin_return_address(0));
}

// The vendor's delay: at least Delay + 1 ticks counted from the current tick, so a pause started
// just after a tick lasts Delay + 1 ms and one started just before it a little over Delay ms.
extern "C" void HAL_Delay(uint32_t Delay) {
  sim::Mcu& m = mcu();
  m.Record("HAL_Delay", Delay);
  const uint32_t start = m.Tick();
  uint32_t wait = Delay;
  if (wait < HAL_MAX_DELAY) {
    wait += 1U;
  }
  for (uint32_t elapsed = 0; elapsed < wait; elapsed = m.Tick() - start) {
    m.Step(wait - elapsed);
  }
}

// ----- interrupt controller and intrinsics

extern "C" void HAL_NVIC_SetPriorityGrouping(uint32_t PriorityGroup) {
  mcu().Record("HAL_NVIC_SetPriorityGrouping", PriorityGroup);
  mcu().SetPriorityGrouping(PriorityGroup);
}

extern "C" void HAL_NVIC_SetPriority(IRQn_Type IRQn, uint32_t PreemptPriority,
                                     uint32_t SubPriority) {
  mcu().Record("HAL_NVIC_SetPriority", static_cast<uint32_t>(IRQn), PreemptPriority, SubPriority);
  sim::NvicLine& line = mcu().Nvic(IRQn);
  line.preempt = PreemptPriority & 0xFU;
  line.sub = SubPriority;
}

extern "C" void HAL_NVIC_EnableIRQ(IRQn_Type IRQn) {
  mcu().Record("HAL_NVIC_EnableIRQ", static_cast<uint32_t>(IRQn));
  if (IRQn >= 0) {
    mcu().Nvic(IRQn).enabled = true;
    mcu().Deliver();
  }
}

extern "C" void HAL_NVIC_DisableIRQ(IRQn_Type IRQn) {
  mcu().Record("HAL_NVIC_DisableIRQ", static_cast<uint32_t>(IRQn));
  if (IRQn >= 0) {
    mcu().Nvic(IRQn).enabled = false;
  }
}

extern "C" void __disable_irq(void) {
  mcu().Record("__disable_irq");
  mcu().SetPrimask(true);
}

extern "C" void __enable_irq(void) {
  mcu().Record("__enable_irq");
  mcu().SetPrimask(false);
}

extern "C" void __WFI(void) { mcu().WaitForInterrupt(); }
