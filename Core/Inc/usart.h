// The console port (LPUART1) and the modem link (USART1) with its receive ring buffer.
//
// One function here runs in the modem link's receive interrupt (priority 0):
// HAL_UART_RxCpltCallback, declared with the vendor layer. Every other function runs in the main
// flow, none is reentrant, and none may be called from an interrupt.
#ifndef USART_H
#define USART_H

#include <stddef.h>
#include <stdint.h>

#include "stm32wbaxx_hal.h"

#define RX_BUFFER_SIZE 1500U

// Receive ring buffer of the modem link; the unread bytes are data[head] up to data[tail],
// exclusive. While reception runs, the receive interrupt alone writes `tail` (and the slot at
// it), the main flow alone writes `head`, and neither needs a lock.
//
// The exception: the set-up, the baud-rate change and the flush write both indices from the main
// flow. The set-up and the baud-rate change do so while reception is stopped (their
// HAL_UART_Init has disarmed it), then arm it into data[0], so no interrupt can write meanwhile.
// The flush does so with reception still armed at the slot it was armed for: a byte that arrives
// during or after it lands in that old slot while `tail` says slot 0. It is safe only when the
// set-up follows before anything is read, as in EG91_Init (flush, then IO_Init).
typedef struct {
  uint8_t data[RX_BUFFER_SIZE];
  uint16_t tail;
  uint16_t head;
} ringbuffer_t;

extern UART_HandleTypeDef hlpuart1;
extern UART_HandleTypeDef huart1;
extern ringbuffer_t UART_RxData;
// Bytes dropped because the reader had 1499 unread bytes when they arrived.
extern uint32_t UART_RxDropped;

// Main flow. Sets the console port up; a vendor failure is fatal (Error_Handler).
void MX_LPUART1_UART_Init(void);
// Main flow; also the driver's IO_Init. Sets the modem link up (a vendor failure is fatal), drops
// whatever is unread and arms reception into data[0]; returns the arming's HAL status (0: armed).
int8_t MX_USART1_UART_Init(void);

// The modem link's bus operations, all main flow: each reports success as 0 and failure as -1.
// Takes the modem link down: its clock, pins and interrupt off.
int8_t LTE_UART_DeInit(void);
// Sets the link up again at `baudrate`, every other setting kept; drops whatever is unread and
// re-arms reception into data[0]. On failure the indices are untouched and reception stays off.
int8_t LTE_UART_SetBaudrate(uint32_t baudrate);
// Zeroes every byte and both indices; see ringbuffer_t for when that is safe.
void LTE_UART_FlushBuffer(void);
// Sends `length` bytes, blocking until the last has left the line.
int16_t LTE_UART_SendData(uint8_t *pData, uint16_t length);
// Takes the oldest unread byte; never waits (-1, *pSingleData untouched, when none is unread).
int16_t LTE_UART_ReceiveSingleData(uint8_t *pSingleData);

#ifdef __cplusplus
extern "C" {
#endif

// Main flow: standard output's sink (handles 1 and 2), one blocking transmit per character on the
// console port.
size_t __write(int handle, const unsigned char *buffer, size_t size);

#ifdef __cplusplus
}
#endif

#endif  // USART_H
