// What a board expects of the firmware it runs: the functions that the board, its vendor layer or
// its start-up code call, and the symbols the host build renames. Every board relies on this list
// and on nothing else in the firmware: the chip with its start-up and vector table, the HAL-level
// board of the host build (Platform/Sim), and a board that runs the flashable image on
// register-level models. Each item says whether the firmware must or may provide it.
//
// The vendor layer's side of the contract, what each call guarantees, is stm32wbaxx_hal.h.
#ifndef FIRMWARE_IF_H
#define FIRMWARE_IF_H

#include <stddef.h>
#include <stdint.h>

#include "stm32wbaxx_hal.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------------------------------------
// Entry
//
// `int main(void)`: called once after reset, with .data holding its initial values and .bss
// zeroed. The firmware must provide it, and it must not return: it ends in an endless loop of
// __WFI with interrupts enabled (the final idle) or with them masked (the fatal stop), which is
// how every board tells the end of a run. The firmware must keep all its state in static storage
// that needs no constructor: a board's power-on reset restores .data and zeroes .bss and runs
// nothing else.

// The host build's name for main: the firmware's archive is built with `main` renamed to this
// (cmake/host_firmware.cmake), so that it can live inside a host program, and the HAL-level board
// calls it as its reset entry. The firmware must not provide it under this name.
//
// The HAL-level board ends a run by throwing from inside a platform call (HAL_Delay,
// HAL_GetTick, HAL_UART_Transmit, __WFI) through the firmware's frames to its caller. The host
// build of the firmware therefore keeps unwind tables, and the firmware must hold nothing in a
// frame that would need releasing: no locks, no heap, no destructors.
int firmware_main(void);

// ---------------------------------------------------------------------------------------------
// Interrupt and exception handlers, entered through the vector table

// Called for each SysTick exception: every millisecond from HAL_Init on, at priority 15. The
// firmware must provide it, and it must call HAL_IncTick, which is all the tick and every timeout
// of the firmware rest on.
void SysTick_Handler(void);

// Called while USART1's interrupt is enabled and requested: a received character waits with
// reception armed, or an overrun happened. The firmware must provide it, and it must call
// HAL_UART_IRQHandler with the handle whose reception is armed, which takes the character and
// runs HAL_UART_RxCpltCallback.
void USART1_IRQHandler(void);

// Called for the hardware-semaphore interrupt. The firmware may provide it; the chip's vector
// table names it. No semaphore is ever taken, so no board raises it.
void HSEM_IRQHandler(void);

// The core's fault and system exceptions: the firmware must provide them for the chip's vector
// table. The HAL-level board raises none of them; a board that runs the image does when the image
// faults.
void NMI_Handler(void);
void HardFault_Handler(void);
void MemManage_Handler(void);
void BusFault_Handler(void);
void UsageFault_Handler(void);
void SVC_Handler(void);
void DebugMon_Handler(void);
void PendSV_Handler(void);

// ---------------------------------------------------------------------------------------------
// Callbacks of the vendor layer (declared in stm32wbaxx_hal.h)
//
// HAL_MspInit                must: called by HAL_Init, after the tick is set up.
// HAL_UART_MspInit           must: called by HAL_UART_Init for a handle in reset state, before
//                            the port is set up: clocks, pins and interrupt of the port.
// HAL_UART_MspDeInit         must: called by HAL_UART_DeInit.
// HAL_UART_RxCpltCallback    must: called from HAL_UART_IRQHandler, in the interrupt, when an
//                            armed reception has received all it asked for.
// HAL_RTC_MspInit            must: called by HAL_RTC_Init for a handle in reset state.

// ---------------------------------------------------------------------------------------------
// Standard output
//
// Every character the firmware prints goes through this one function, which must put it on the
// console port: on the chip the C library's standard output stream calls it for each character;
// on the host the firmware's printf, vprintf, puts and putchar are renamed in its archive to the
// board's console stream (board_printf, board_vprintf, board_puts, board_putchar), which calls
// it the same way. The firmware must provide it, and must print only through those four
// functions: any other route to standard output bypasses the console on the host.
size_t __write(int handle, const unsigned char *buffer, size_t size);

#ifdef __cplusplus
}

// ---------------------------------------------------------------------------------------------
// What the boards read of the firmware's state

// The count of bytes the modem link's receive buffer had no room for, raised in
// USART1_IRQHandler's callback. The firmware must provide it (a 32-bit object, never lowered
// while running). The boards read it after each run of that handler for the trace and the
// summary: the HAL-level board in place, a board that runs the image from the image's RAM by this
// name.
extern uint32_t UART_RxDropped;
#endif

#endif  // FIRMWARE_IF_H
