// Exception and interrupt handlers, entered through the vector table.
#ifndef STM32WBAXX_IT_H
#define STM32WBAXX_IT_H

#ifdef __cplusplus
extern "C" {
#endif

void NMI_Handler(void);
void HardFault_Handler(void);
void MemManage_Handler(void);
void BusFault_Handler(void);
void UsageFault_Handler(void);
void SVC_Handler(void);
void DebugMon_Handler(void);
void PendSV_Handler(void);
void SysTick_Handler(void);
void USART1_IRQHandler(void);
void HSEM_IRQHandler(void);

#ifdef __cplusplus
}
#endif

#endif  // STM32WBAXX_IT_H
