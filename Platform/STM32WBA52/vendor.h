// What the vendor-layer modules of this board share among themselves: time-outs on the tick,
// the clock tree as the registers set it, bus clock gates and backup-domain access.
#ifndef WBA52_VENDOR_H
#define WBA52_VENDOR_H

#include <cstdint>

#include "stm32wbaxx_hal.h"

namespace wba52 {

// Readiness time-outs in milliseconds. The chip's own start-up times are far shorter (the
// crystal oscillator is the slowest, a few milliseconds); these only keep a fault from hanging.
constexpr uint32_t kCrystalTimeoutMs = 100;
constexpr uint32_t kReadyTimeoutMs = 10;

// Waits until the register at base + offset has `bits` all set (or all clear when `set` is
// false). False when `timeout_ms` passed first; HAL_MAX_DELAY waits without limit.
bool WaitBits(uint32_t base, uint32_t offset, uint32_t bits, bool set, uint32_t timeout_ms);

// The same against a start tick taken by the caller, for loops that wait more than once.
bool WaitBitsSince(uint32_t base, uint32_t offset, uint32_t bits, uint32_t start,
                   uint32_t timeout_ms);

// Clock frequencies as the RCC registers have them now.
uint32_t SysclkHz();
uint32_t HclkHz();
uint32_t Pclk2Hz();
uint32_t Pclk7Hz();
uint32_t HseHz();
// The kernel clock that CCIPR1 (USART1) or CCIPR3 (LPUART1) selects.
uint32_t UartKernelHz(bool lpuart);

// Whether the bus clock of a peripheral runs.
bool GateEnabled(RCC_GateTypeDef gate);

// Opens the backup domain (RCC_BDCR1, RTC, TAMP) for writing; it stays open.
void EnableBackupAccess();

// SysTick at 1 ms from `hclk_hz` with the tick's priority; false when the reload cannot hold it.
bool InitTick(uint32_t hclk_hz);

}  // namespace wba52

#endif  // WBA52_VENDOR_H
