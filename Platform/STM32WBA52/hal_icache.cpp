// The instruction cache at register level.
#include "Platform/STM32WBA52/mmio.h"
#include "Platform/STM32WBA52/regs.h"
#include "Platform/STM32WBA52/vendor.h"
#include "stm32wbaxx_hal.h"

using namespace wba52;

static_assert(ICACHE_2WAYS == icache::cr::kWaySel && ICACHE_1WAY == 0);

// WAYSEL can only be written while the cache is disabled.
extern "C" HAL_StatusTypeDef HAL_ICACHE_ConfigAssociativityMode(uint32_t AssociativityMode) {
  if ((AssociativityMode & ~icache::cr::kWaySel) != 0 ||
      (mmio::Read(icache::kBase, icache::kCr) & icache::cr::kEn) != 0) {
    return HAL_ERROR;
  }
  mmio::Modify(icache::kBase, icache::kCr, icache::cr::kWaySel, AssociativityMode);
  return HAL_OK;
}

// The cache invalidates itself out of reset (BUSYF); it is switched on once that has ended, and a
// cache that stays busy is reported rather than enabled half-way.
extern "C" HAL_StatusTypeDef HAL_ICACHE_Enable(void) {
  if (WaitReady(icache::kBase + icache::kSr, icache::sr::kBusyF, 0, kReadyTimeoutMs) != HAL_OK) {
    return HAL_TIMEOUT;
  }
  mmio::Set(icache::kBase, icache::kCr, icache::cr::kEn);
  return HAL_OK;
}
