// The console port and the modem link. Reception on the modem link is one byte per interrupt
// into a ring buffer that the modem driver drains by polling.
#include "usart.h"

#include <atomic>
#include <cstring>

#include "main.h"

UART_HandleTypeDef hlpuart1;
UART_HandleTypeDef huart1;
ringbuffer_t UART_RxData;
uint32_t UART_RxDropped;

namespace {

constexpr uint32_t kBaudRate = 115200;
constexpr uint32_t kNoTimeout = 0xFFFFFFFFU;

// Each index has one writer (tail: the receive interrupt, head: the main flow). Release on the
// write and acquire on the read make a slot's byte visible before the index that covers it.
uint16_t Load(uint16_t &index) {
  return std::atomic_ref<uint16_t>(index).load(std::memory_order_acquire);
}

void Store(uint16_t &index, uint16_t value) {
  std::atomic_ref<uint16_t>(index).store(value, std::memory_order_release);
}

uint16_t Next(uint16_t index) {
  ++index;
  if (index >= RX_BUFFER_SIZE) {
    index = 0;
  }
  return index;
}

void FillCommonSettings(UART_HandleTypeDef &h) {
  h.Init.BaudRate = kBaudRate;
  h.Init.WordLength = UART_WORDLENGTH_8B;
  h.Init.StopBits = UART_STOPBITS_1;
  h.Init.Parity = UART_PARITY_NONE;
  h.Init.Mode = UART_MODE_TX_RX;
  h.Init.HwFlowCtl = UART_HWCONTROL_NONE;
  h.Init.OneBitSampling = UART_ONE_BIT_SAMPLE_DISABLE;
  h.Init.ClockPrescaler = UART_PRESCALER_DIV1;
  h.AdvancedInit.AdvFeatureInit = UART_ADVFEATURE_NO_INIT;
}

// The vendor initialisation and the FIFO set-up; any failure is fatal.
void InitPort(UART_HandleTypeDef &h) {
  if (HAL_UART_Init(&h) != HAL_OK) {
    Error_Handler();
  }
  if (HAL_UARTEx_SetTxFifoThreshold(&h, UART_TXFIFO_THRESHOLD_1_8) != HAL_OK) {
    Error_Handler();
  }
  if (HAL_UARTEx_SetRxFifoThreshold(&h, UART_RXFIFO_THRESHOLD_1_8) != HAL_OK) {
    Error_Handler();
  }
  // One interrupt per byte: the ring buffer is fed byte by byte.
  if (HAL_UARTEx_DisableFifoMode(&h) != HAL_OK) {
    Error_Handler();
  }
}

// Drops whatever is unread and arms reception into slot 0.
HAL_StatusTypeDef RestartReception(void) {
  Store(UART_RxData.tail, 0);
  Store(UART_RxData.head, 0);
  return HAL_UART_Receive_IT(&huart1, &UART_RxData.data[0], 1);
}

void ConfigurePins(GPIO_TypeDef *port_a, uint32_t pin_a, GPIO_TypeDef *port_b, uint32_t pin_b,
                   uint32_t alternate) {
  GPIO_InitTypeDef init = {};
  init.Pin = pin_a;
  init.Mode = GPIO_MODE_AF_PP;
  init.Pull = GPIO_NOPULL;
  init.Speed = GPIO_SPEED_FREQ_LOW;
  init.Alternate = alternate;
  HAL_GPIO_Init(port_a, &init);
  init.Pin = pin_b;
  HAL_GPIO_Init(port_b, &init);
}

void SelectKernelClock(uint32_t selection, uint32_t usart1_source, uint32_t lpuart1_source) {
  RCC_PeriphCLKInitTypeDef clk = {};
  clk.PeriphClockSelection = selection;
  clk.Usart1ClockSelection = usart1_source;
  clk.Lpuart1ClockSelection = lpuart1_source;
  if (HAL_RCCEx_PeriphCLKConfig(&clk) != HAL_OK) {
    Error_Handler();
  }
}

}  // namespace

void MX_LPUART1_UART_Init(void) {
  hlpuart1.Instance = LPUART1;
  FillCommonSettings(hlpuart1);
  hlpuart1.FifoMode = UART_FIFOMODE_DISABLE;
  InitPort(hlpuart1);
}

int8_t MX_USART1_UART_Init(void) {
  huart1.Instance = USART1;
  FillCommonSettings(huart1);
  huart1.Init.OverSampling = UART_OVERSAMPLING_16;
  InitPort(huart1);
  return static_cast<int8_t>(RestartReception());
}

void HAL_UART_MspInit(UART_HandleTypeDef *uartHandle) {
  if (uartHandle->Instance == LPUART1) {
    SelectKernelClock(RCC_PERIPHCLK_LPUART1, 0, RCC_LPUART1CLKSOURCE_PCLK7);
    __HAL_RCC_LPUART1_CLK_ENABLE();
    __HAL_RCC_GPIOB_CLK_ENABLE();
    __HAL_RCC_GPIOA_CLK_ENABLE();
    ConfigurePins(GPIOB, GPIO_PIN_11, GPIOA, GPIO_PIN_10, GPIO_AF8_LPUART1);
  } else if (uartHandle->Instance == USART1) {
    SelectKernelClock(RCC_PERIPHCLK_USART1, RCC_USART1CLKSOURCE_PCLK2, 0);
    __HAL_RCC_USART1_CLK_ENABLE();
    __HAL_RCC_GPIOB_CLK_ENABLE();
    __HAL_RCC_GPIOA_CLK_ENABLE();
    ConfigurePins(GPIOB, GPIO_PIN_12, GPIOA, GPIO_PIN_8, GPIO_AF7_USART1);
    // Highest priority: a byte must be taken within one character time or reception ends.
    HAL_NVIC_SetPriority(USART1_IRQn, 0, 0);
    HAL_NVIC_EnableIRQ(USART1_IRQn);
  }
}

void HAL_UART_MspDeInit(UART_HandleTypeDef *uartHandle) {
  if (uartHandle->Instance == LPUART1) {
    __HAL_RCC_LPUART1_CLK_DISABLE();
    HAL_GPIO_DeInit(GPIOB, GPIO_PIN_11);
    HAL_GPIO_DeInit(GPIOA, GPIO_PIN_10);
  } else if (uartHandle->Instance == USART1) {
    __HAL_RCC_USART1_CLK_DISABLE();
    HAL_GPIO_DeInit(GPIOB, GPIO_PIN_12);
    HAL_GPIO_DeInit(GPIOA, GPIO_PIN_8);
    HAL_NVIC_DisableIRQ(USART1_IRQn);
  }
}

// Receive interrupt: the vendor has stored the byte in data[tail]. When the reader is 1499 bytes
// behind, advancing tail would make the buffer read as empty and lose all of them; the new byte
// is dropped and counted instead, and reception re-armed into the same free slot.
void HAL_UART_RxCpltCallback(UART_HandleTypeDef *huart) {
  const uint16_t tail = UART_RxData.tail;
  const uint16_t next = Next(tail);
  if (next == Load(UART_RxData.head)) {
    ++UART_RxDropped;
  } else {
    Store(UART_RxData.tail, next);
  }
  (void)HAL_UART_Receive_IT(huart, &UART_RxData.data[UART_RxData.tail], 1);
}

int16_t LTE_UART_ReceiveSingleData(uint8_t *pSingleData) {
  const uint16_t head = UART_RxData.head;
  if (head == Load(UART_RxData.tail)) {
    return -1;
  }
  *pSingleData = UART_RxData.data[head];
  Store(UART_RxData.head, Next(head));
  return 0;
}

void LTE_UART_FlushBuffer(void) {
  memset(UART_RxData.data, 0, sizeof UART_RxData.data);
  Store(UART_RxData.tail, 0);
  Store(UART_RxData.head, 0);
}

int16_t LTE_UART_SendData(uint8_t *pData, uint16_t length) {
  return HAL_UART_Transmit(&huart1, pData, length, kNoTimeout) == HAL_OK ? 0 : -1;
}

int8_t LTE_UART_DeInit(void) { return HAL_UART_DeInit(&huart1) == HAL_OK ? 0 : -1; }

int8_t LTE_UART_SetBaudrate(uint32_t baudrate) {
  (void)HAL_UART_DeInit(&huart1);
  huart1.Init.BaudRate = baudrate;
  if (HAL_UART_Init(&huart1) != HAL_OK) {
    return -1;
  }
  (void)RestartReception();
  return 0;
}

size_t __write(int handle, const unsigned char *buffer, size_t size) {
  if (handle != 1 && handle != 2) {
    return static_cast<size_t>(-1);
  }
  for (size_t i = 0; i < size; ++i) {
    (void)HAL_UART_Transmit(&hlpuart1, &buffer[i], 1, kNoTimeout);
  }
  return size;
}
