// Vendor layer start, the millisecond tick and the waits built on it.
#include "Platform/STM32WBA52/encodings.h"
#include "Platform/STM32WBA52/mmio.h"
#include "Platform/STM32WBA52/regs.h"
#include "Platform/STM32WBA52/vendor.h"

using namespace wba52;

extern "C" {
// Written only by SysTick_Handler, read by everyone through HAL_GetTick.
volatile uint32_t uwTick;
uint32_t uwTickFreq = 1;
}

namespace wba52 {

bool InitTick(uint32_t hclk_hz) {
  const uint32_t reload = enc::SysTickReload(hclk_hz);
  if (reload == 0) {
    return false;
  }
  mmio::Write(systick::kBase, systick::kCsr, 0);
  mmio::Write(systick::kBase, systick::kRvr, reload);
  mmio::Write(systick::kBase, systick::kCvr, 0);
  HAL_NVIC_SetPriority(SysTick_IRQn, TICK_INT_PRIORITY, 0);
  mmio::Write(systick::kBase, systick::kCsr,
              systick::csr::kClkSource | systick::csr::kTickInt | systick::csr::kEnable);
  return true;
}

bool WaitUntil(uint32_t address, uint32_t mask, uint32_t expected, uint32_t start,
               uint32_t timeout_ms) {
  while ((mmio::Word(address) & mask) != expected) {
    if (timeout_ms != HAL_MAX_DELAY && HAL_GetTick() - start > timeout_ms) {
      return false;
    }
  }
  return true;
}

HAL_StatusTypeDef WaitReady(uint32_t address, uint32_t mask, uint32_t expected,
                            uint32_t timeout_ms) {
  return WaitUntil(address, mask, expected, HAL_GetTick(), timeout_ms) ? HAL_OK : HAL_TIMEOUT;
}

}  // namespace wba52

extern "C" HAL_StatusTypeDef HAL_Init(void) {
  HAL_NVIC_SetPriorityGrouping(NVIC_PRIORITYGROUP_4);
  if (PREFETCH_ENABLE != 0U) {
    mmio::Set(flash::kBase, flash::kAcr, flash::acr::kPrftEn);
  }
  if (!InitTick(SysclkHz())) {
    return HAL_ERROR;
  }
  HAL_MspInit();
  return HAL_OK;
}

extern "C" void HAL_IncTick(void) { uwTick = uwTick + uwTickFreq; }

// A real function, never inlined: an emulator recognises idle polling of the tick by the call
// site that reads it.
extern "C" __attribute__((noinline)) uint32_t HAL_GetTick(void) { return uwTick; }

// At least Delay + 1 ticks counted from the current one, so that a pause started just before a
// tick still lasts Delay full milliseconds.
extern "C" void HAL_Delay(uint32_t Delay) {
  const uint32_t start = HAL_GetTick();
  uint32_t wait = Delay;
  if (wait < HAL_MAX_DELAY) {
    wait += uwTickFreq;
  }
  while (HAL_GetTick() - start < wait) {
  }
}
