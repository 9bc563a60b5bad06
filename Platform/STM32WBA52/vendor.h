// What the vendor-layer modules of this board share among themselves: waits on the tick, the
// clock tree as the registers set it, bus clock gates and backup-domain access.
#ifndef WBA52_VENDOR_H
#define WBA52_VENDOR_H

#include <cstdint>

#include "stm32wbaxx_hal.h"

namespace wba52 {

// Readiness time-outs in milliseconds. The chip's own start-up times are far shorter (the
// crystal oscillator is the slowest, a few milliseconds); these only keep a fault from hanging.
constexpr uint32_t kCrystalTimeoutMs = 100;
constexpr uint32_t kReadyTimeoutMs = 10;

// Reads of VOSR that a change of range waits at most for VOSRDY to drop: at 16 MHz each read of
// the AHB4 register takes a few cycles, so this covers the first several microseconds.
constexpr uint32_t kVosDropPolls = 64;

// Waits until the bits of `mask` in the register at `address` read `expected`. False once more
// than `timeout_ms` has passed since the tick `start`; HAL_MAX_DELAY waits without limit and
// without reading the tick.
bool WaitUntil(uint32_t address, uint32_t mask, uint32_t expected, uint32_t start,
               uint32_t timeout_ms);

// The same from now, as a set-up result: HAL_OK, or HAL_TIMEOUT.
HAL_StatusTypeDef WaitReady(uint32_t address, uint32_t mask, uint32_t expected,
                            uint32_t timeout_ms);

// The system clock as the RCC registers have it now. With the AHB and APB buses undivided it is
// also HCLK (the core and SysTick) and PCLK2 and PCLK7 (the UART kernel clocks).
uint32_t SysclkHz();
// The frequency a system clock source (an SW value) gives as the registers set it now.
uint32_t SourceHz(uint32_t source);

// Whether the bus clock of a peripheral runs.
bool GateEnabled(RCC_GateTypeDef gate);

// Opens the backup domain (RCC_BDCR1, RTC, TAMP) for writing; it stays open.
void EnableBackupAccess();

// SysTick at 1 ms from `hclk_hz` with the tick's priority; false when the reload cannot hold it.
bool InitTick(uint32_t hclk_hz);

}  // namespace wba52

#endif  // WBA52_VENDOR_H
