// The console port (LPUART1) and the modem link (USART1) with its receive ring buffer.
#ifndef USART_H
#define USART_H

#include <stddef.h>
#include <stdint.h>

#include "stm32wbaxx_hal.h"

#define RX_BUFFER_SIZE 1500U

// Receive ring buffer of the modem link. The receive interrupt alone writes `tail`, the main
// flow alone writes `head`; the unread bytes are data[head] up to data[tail], exclusive.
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

void MX_LPUART1_UART_Init(void);
int8_t MX_USART1_UART_Init(void);

// The modem link's bus operations: each reports success as 0 and failure as -1.
int8_t LTE_UART_DeInit(void);
int8_t LTE_UART_SetBaudrate(uint32_t baudrate);
void LTE_UART_FlushBuffer(void);
int16_t LTE_UART_SendData(uint8_t *pData, uint16_t length);
int16_t LTE_UART_ReceiveSingleData(uint8_t *pSingleData);

#ifdef __cplusplus
extern "C" {
#endif

size_t __write(int handle, const unsigned char *buffer, size_t size);

#ifdef __cplusplus
}
#endif

#endif  // USART_H
