// Exception and interrupt handlers.
#include "stm32wbaxx_it.h"

#include "main.h"
#include "usart.h"

namespace {

// Faults stop the system silently, at a priority above every interrupt; only a reset leaves them.
// The volatile flag keeps the compiler from treating the loop as one that could be dropped.
void SpinForever() {
  volatile bool spinning = true;
  while (spinning) {
  }
}

}  // namespace

void NMI_Handler(void) { SpinForever(); }

void HardFault_Handler(void) { SpinForever(); }

void MemManage_Handler(void) { SpinForever(); }

void BusFault_Handler(void) { SpinForever(); }

void UsageFault_Handler(void) { SpinForever(); }

void SVC_Handler(void) {}

void DebugMon_Handler(void) {}

void PendSV_Handler(void) {}

void SysTick_Handler(void) { HAL_IncTick(); }

void USART1_IRQHandler(void) { HAL_UART_IRQHandler(&huart1); }

void HSEM_IRQHandler(void) { HAL_HSEM_IRQHandler(); }
