// USART1 and LPUART1 at register level: set-up, FIFO settings, blocking transmission and
// one-byte interrupt reception.
#include <atomic>

#include "Platform/STM32WBA52/encodings.h"
#include "Platform/STM32WBA52/mmio.h"
#include "Platform/STM32WBA52/regs.h"
#include "Platform/STM32WBA52/vendor.h"

using namespace wba52;

static_assert(UART_MODE_TX_RX == (usart::cr1::kTe | usart::cr1::kRe));
static_assert(UART_FIFOMODE_ENABLE == usart::cr1::kFifoEn);

namespace {

constexpr uint32_t kErrorFlags = usart::icr::kPeCf | usart::icr::kFeCf | usart::icr::kNeCf;

// The register block of a handle's instance, or 0.
uint32_t PortBase(const UART_HandleTypeDef* huart) {
  const USART_TypeDef* const instance = huart != nullptr ? huart->Instance : nullptr;
  if (instance == USART1) {
    return usart::kUsart1;
  }
  return instance == LPUART1 ? usart::kLpuart1 : 0U;
}

bool IsLpuart(uint32_t base) { return base == usart::kLpuart1; }

// The register block of a port that HAL_UART_Init has set up, or 0.
uint32_t ReadyBase(const UART_HandleTypeDef* huart) {
  return huart != nullptr && huart->gState != HAL_UART_STATE_RESET ? PortBase(huart) : 0U;
}

// The kernel clock of both ports is SYSCLK, their bus clock undivided.
uint32_t Divisor(uint32_t base, uint32_t baud) {
  return IsLpuart(base) ? enc::LpuartBrr(SysclkHz(), baud) : enc::UsartBrr(SysclkHz(), baud);
}

// Writes the control words with the port disabled, which also stops any reception and resets
// the status flags, then enables it and waits for the transmitter and receiver to acknowledge.
// CR2, CR3 (the FIFO thresholds among them) and PRESC go back to 0.
HAL_StatusTypeDef Program(uint32_t base, uint32_t cr1, uint32_t brr) {
  mmio::Write(base, usart::kCr1, 0);
  mmio::Write(base, usart::kPresc, 0);
  mmio::Write(base, usart::kBrr, brr);
  mmio::Write(base, usart::kCr2, 0);
  mmio::Write(base, usart::kCr3, 0);
  mmio::Write(base, usart::kCr1, cr1);
  mmio::Write(base, usart::kRqr, usart::rqr::kRxFrq);
  mmio::Write(base, usart::kIcr, kErrorFlags | usart::icr::kOreCf);
  mmio::Set(base, usart::kCr1, usart::cr1::kUe);
  const uint32_t acks = ((cr1 & usart::cr1::kTe) != 0 ? usart::isr::kTeack : 0U) |
                        ((cr1 & usart::cr1::kRe) != 0 ? usart::isr::kReack : 0U);
  return WaitReady(base + usart::kIsr, acks, acks, kReadyTimeoutMs);
}

// What every FIFO call checks first: HAL_ERROR for a port not set up, HAL_BUSY while it sends.
HAL_StatusTypeDef FifoCallStatus(const UART_HandleTypeDef* huart) {
  if (ReadyBase(huart) == 0) {
    return HAL_ERROR;
  }
  return huart->gState != HAL_UART_STATE_READY ? HAL_BUSY : HAL_OK;
}

// Ends interrupt reception; the handle is ready for the next HAL_UART_Receive_IT.
void StopReception(uint32_t base, UART_HandleTypeDef* huart) {
  mmio::Clear(base, usart::kCr1, usart::cr1::kRxneIe);
  huart->RxState = HAL_UART_STATE_READY;
}

}  // namespace

extern "C" HAL_StatusTypeDef HAL_UART_Init(UART_HandleTypeDef* huart) {
  const uint32_t base = PortBase(huart);
  if (base == 0 || huart->Init.BaudRate == 0) {
    return HAL_ERROR;
  }
  const uint32_t cr1 = enc::EncodeUartCr1(huart->Init, huart->FifoMode);
  if (cr1 == 0) {
    return HAL_ERROR;
  }
  // Clocks, pins and interrupt are wired once, on the first set-up of a handle.
  if (huart->gState == HAL_UART_STATE_RESET) {
    HAL_UART_MspInit(huart);
  }
  const uint32_t brr = Divisor(base, huart->Init.BaudRate);
  if (brr == 0) {
    return HAL_ERROR;
  }
  huart->gState = HAL_UART_STATE_BUSY;
  const HAL_StatusTypeDef status = Program(base, cr1, brr);
  huart->ErrorCode = HAL_UART_ERROR_NONE;
  huart->RxState = HAL_UART_STATE_READY;
  huart->gState = HAL_UART_STATE_READY;
  return status;
}

extern "C" HAL_StatusTypeDef HAL_UART_DeInit(UART_HandleTypeDef* huart) {
  const uint32_t base = PortBase(huart);
  if (base == 0) {
    return HAL_ERROR;
  }
  huart->gState = HAL_UART_STATE_BUSY;
  mmio::Write(base, usart::kCr1, 0);
  mmio::Write(base, usart::kCr2, 0);
  mmio::Write(base, usart::kCr3, 0);
  HAL_UART_MspDeInit(huart);
  huart->ErrorCode = HAL_UART_ERROR_NONE;
  huart->RxState = HAL_UART_STATE_RESET;
  huart->gState = HAL_UART_STATE_RESET;
  return HAL_OK;
}

// The 1/8 thresholds (0) are the only ones provided. HAL_UART_Init leaves them in CR3, which
// nothing else in this layer writes, so they need no register access.
extern "C" HAL_StatusTypeDef HAL_UARTEx_SetTxFifoThreshold(UART_HandleTypeDef* huart,
                                                           uint32_t Threshold) {
  return Threshold != UART_TXFIFO_THRESHOLD_1_8 ? HAL_ERROR : FifoCallStatus(huart);
}

extern "C" HAL_StatusTypeDef HAL_UARTEx_SetRxFifoThreshold(UART_HandleTypeDef* huart,
                                                           uint32_t Threshold) {
  return Threshold != UART_RXFIFO_THRESHOLD_1_8 ? HAL_ERROR : FifoCallStatus(huart);
}

// FIFOEN changes only while the port is disabled; its enable state is put back after.
extern "C" HAL_StatusTypeDef HAL_UARTEx_DisableFifoMode(UART_HandleTypeDef* huart) {
  const HAL_StatusTypeDef status = FifoCallStatus(huart);
  if (status == HAL_OK) {
    const uint32_t base = PortBase(huart);
    const uint32_t cr1 = mmio::Read(base, usart::kCr1);
    mmio::Write(base, usart::kCr1, cr1 & ~usart::cr1::kUe);
    mmio::Write(base, usart::kCr1, cr1 & ~usart::cr1::kFifoEn);
    huart->FifoMode = UART_FIFOMODE_DISABLE;
  }
  return status;
}

// Returns once the last stop bit has left the line (TC), so that the caller may change the port
// or the pins straight after. A port whose bus clock is off never becomes ready: HAL_TIMEOUT at
// once, even without a time limit.
extern "C" HAL_StatusTypeDef HAL_UART_Transmit(UART_HandleTypeDef* huart, const uint8_t* pData,
                                               uint16_t Size, uint32_t Timeout) {
  const uint32_t base = ReadyBase(huart);
  if (base == 0 || huart->gState != HAL_UART_STATE_READY) {
    return HAL_BUSY;
  }
  if (pData == nullptr || Size == 0) {
    return HAL_ERROR;
  }
  if (!GateEnabled(IsLpuart(base) ? RCC_GATE_LPUART1 : RCC_GATE_USART1)) {
    return HAL_TIMEOUT;
  }
  huart->gState = HAL_UART_STATE_BUSY_TX;
  const uint32_t start = Timeout == HAL_MAX_DELAY ? 0U : HAL_GetTick();
  HAL_StatusTypeDef status = HAL_OK;
  const uint32_t isr = base + usart::kIsr;
  for (uint16_t i = 0; i < Size && status == HAL_OK; ++i) {
    if (WaitUntil(isr, usart::isr::kTxe, usart::isr::kTxe, start, Timeout)) {
      mmio::Write(base, usart::kTdr, pData[i]);
    } else {
      status = HAL_TIMEOUT;
    }
  }
  if (status == HAL_OK && !WaitUntil(isr, usart::isr::kTc, usart::isr::kTc, start, Timeout)) {
    status = HAL_TIMEOUT;
  }
  huart->gState = HAL_UART_STATE_READY;
  return status;
}

extern "C" HAL_StatusTypeDef HAL_UART_Receive_IT(UART_HandleTypeDef* huart, uint8_t* pData,
                                                 uint16_t Size) {
  const uint32_t base = ReadyBase(huart);
  if (base == 0 || huart->RxState != HAL_UART_STATE_READY) {
    return HAL_BUSY;
  }
  if (pData == nullptr || Size == 0) {
    return HAL_ERROR;
  }
  huart->pRxBuffPtr = pData;
  huart->RxXferSize = Size;
  huart->RxXferCount = Size;
  huart->ErrorCode = HAL_UART_ERROR_NONE;
  huart->RxState = HAL_UART_STATE_BUSY_RX;
  // The handle must be complete before the interrupt can see it: a character already waiting
  // raises the interrupt as soon as it is enabled.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  mmio::Set(base, usart::kCr1, usart::cr1::kRxneIe);
  return HAL_OK;
}

// Takes the received character into the armed buffer. Parity, framing and noise errors are
// cleared and the character is kept. An overrun ends the reception after storing the character
// that was waiting; no error callback is wired, so it stays off until the port is set up again.
extern "C" void HAL_UART_IRQHandler(UART_HandleTypeDef* huart) {
  const uint32_t base = ReadyBase(huart);
  if (base == 0 || huart->RxState != HAL_UART_STATE_BUSY_RX) {
    return;
  }
  const uint32_t isr = mmio::Read(base, usart::kIsr);
  if ((isr & kErrorFlags) != 0) {
    mmio::Write(base, usart::kIcr, isr & kErrorFlags);
  }
  if ((isr & usart::isr::kRxne) != 0) {
    *huart->pRxBuffPtr++ = static_cast<uint8_t>(mmio::Read(base, usart::kRdr));
    --huart->RxXferCount;
  }
  if ((isr & usart::isr::kOre) != 0) {
    mmio::Write(base, usart::kIcr, usart::icr::kOreCf);
    huart->ErrorCode |= HAL_UART_ERROR_ORE;
    StopReception(base, huart);
    return;
  }
  if (huart->RxXferCount == 0) {
    StopReception(base, huart);
    HAL_UART_RxCpltCallback(huart);
  }
}
