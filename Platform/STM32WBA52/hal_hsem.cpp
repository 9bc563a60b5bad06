// The hardware semaphore's interrupt. No semaphore is ever taken and no free-notification
// callback is supplied, so the handler only acknowledges whatever raised it.
#include "Platform/STM32WBA52/mmio.h"
#include "Platform/STM32WBA52/regs.h"
#include "stm32wbaxx_hal.h"

using namespace wba52;

extern "C" void HAL_HSEM_IRQHandler(void) {
  const uint32_t pending = mmio::Read(hsem::kBase, hsem::kMisr);
  mmio::Clear(hsem::kBase, hsem::kIer, pending);
  mmio::Write(hsem::kBase, hsem::kIcr, pending);
}
