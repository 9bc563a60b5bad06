// The UART and LPUART vendor calls on the HAL-level board.
#include "Platform/Sim/mcu.h"

using sim::Failable;
using sim::mcu;
using sim::UartPort;

namespace {

// The port behind a handle that HAL_UART_Init has set up, or null.
UartPort* ReadyPort(UART_HandleTypeDef* huart) {
  if (huart == nullptr || huart->gState == HAL_UART_STATE_RESET) {
    return nullptr;
  }
  return mcu().Port(huart->Instance);
}

// The FIFO settings share their checks; `apply` changes the port once they pass.
template <typename Apply>
HAL_StatusTypeDef FifoSetting(Failable call, UART_HandleTypeDef* huart, uint32_t arg, Apply apply) {
  if (mcu().CallFails(call, arg)) {
    return HAL_ERROR;
  }
  UartPort* port = ReadyPort(huart);
  if (port == nullptr) {
    return HAL_ERROR;
  }
  apply(*port);
  return HAL_OK;
}

}  // namespace

extern "C" HAL_StatusTypeDef HAL_UART_Init(UART_HandleTypeDef* huart) {
  if (mcu().CallFails(Failable::HAL_UART_Init, huart != nullptr ? huart->Init.BaudRate : 0)) {
    return HAL_ERROR;
  }
  if (huart == nullptr) {
    return HAL_ERROR;
  }
  UartPort* port = mcu().Port(huart->Instance);
  if (port == nullptr || huart->Init.BaudRate == 0) {
    return HAL_ERROR;
  }
  // Clocks, pins and interrupt are wired once, on the first set-up of a handle.
  if (huart->gState == HAL_UART_STATE_RESET) {
    HAL_UART_MspInit(huart);
  }
  // Re-writing the control registers stops any reception and empties the receiver.
  port->configured = true;
  port->SetBaud(huart->Init.BaudRate);
  port->StopReceiver();
  huart->ErrorCode = HAL_UART_ERROR_NONE;
  huart->gState = HAL_UART_STATE_READY;
  huart->RxState = HAL_UART_STATE_READY;
  return HAL_OK;
}

extern "C" HAL_StatusTypeDef HAL_UART_DeInit(UART_HandleTypeDef* huart) {
  if (mcu().CallFails(Failable::HAL_UART_DeInit)) {
    return HAL_ERROR;
  }
  if (huart == nullptr) {
    return HAL_ERROR;
  }
  UartPort* port = mcu().Port(huart->Instance);
  if (port == nullptr) {
    return HAL_ERROR;
  }
  HAL_UART_MspDeInit(huart);
  port->configured = false;
  port->StopReceiver();
  huart->gState = HAL_UART_STATE_RESET;
  huart->RxState = HAL_UART_STATE_RESET;
  return HAL_OK;
}

extern "C" HAL_StatusTypeDef HAL_UARTEx_SetTxFifoThreshold(UART_HandleTypeDef* huart,
                                                           uint32_t Threshold) {
  return FifoSetting(Failable::HAL_UARTEx_SetTxFifoThreshold, huart, Threshold,
                     [&](UartPort& port) { port.tx_fifo_threshold = Threshold; });
}

extern "C" HAL_StatusTypeDef HAL_UARTEx_SetRxFifoThreshold(UART_HandleTypeDef* huart,
                                                           uint32_t Threshold) {
  return FifoSetting(Failable::HAL_UARTEx_SetRxFifoThreshold, huart, Threshold,
                     [&](UartPort& port) { port.rx_fifo_threshold = Threshold; });
}

extern "C" HAL_StatusTypeDef HAL_UARTEx_DisableFifoMode(UART_HandleTypeDef* huart) {
  return FifoSetting(Failable::HAL_UARTEx_DisableFifoMode, huart, 0, [&](UartPort& port) {
    port.fifo_enabled = false;
    huart->FifoMode = UART_FIFOMODE_DISABLE;
  });
}

extern "C" HAL_StatusTypeDef HAL_UART_Transmit(UART_HandleTypeDef* huart, const uint8_t* pData,
                                               uint16_t Size, uint32_t Timeout) {
  if (mcu().CallFails(Failable::HAL_UART_Transmit, Size, Timeout)) {
    return HAL_ERROR;
  }
  UartPort* port = ReadyPort(huart);
  if (port == nullptr || huart->gState != HAL_UART_STATE_READY) {
    return HAL_BUSY;
  }
  if (pData == nullptr || Size == 0) {
    return HAL_ERROR;
  }
  huart->gState = HAL_UART_STATE_BUSY_TX;
  mcu().Spend(sim::Mcu::kTransmitCallCost);
  const bool clocked = mcu().clocks.gates[port->gate()];
  for (uint16_t i = 0; i < Size; ++i) {
    if (clocked) {
      mcu().TransmitChar(*port, pData[i]);
    }
  }
  huart->gState = HAL_UART_STATE_READY;
  return clocked ? HAL_OK : HAL_TIMEOUT;
}

extern "C" HAL_StatusTypeDef HAL_UART_Receive_IT(UART_HandleTypeDef* huart, uint8_t* pData,
                                                 uint16_t Size) {
  if (mcu().CallFails(Failable::HAL_UART_Receive_IT, Size)) {
    return HAL_ERROR;
  }
  UartPort* port = ReadyPort(huart);
  if (port == nullptr || huart->RxState != HAL_UART_STATE_READY) {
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
  port->Arm(huart);
  mcu().Deliver();  // a character already waiting raises the interrupt at once
  return HAL_OK;
}

// Takes the character from the receive register into the armed buffer. An overrun ends the
// reception after storing the character that was waiting; no error callback is wired, so it
// stays off until the port is set up again.
extern "C" void HAL_UART_IRQHandler(UART_HandleTypeDef* huart) {
  UartPort* port = ReadyPort(huart);
  if (port == nullptr || !port->rx_armed || port->rx_handle != huart) {
    return;
  }
  uint8_t value = 0;
  if (port->TakeChar(&value)) {
    *huart->pRxBuffPtr++ = value;
    --huart->RxXferCount;
  }
  if (port->TakeOverrun()) {
    port->Disarm();
    huart->ErrorCode |= HAL_UART_ERROR_ORE;
    huart->RxState = HAL_UART_STATE_READY;
    return;
  }
  if (huart->RxXferCount == 0) {
    port->Disarm();
    huart->RxState = HAL_UART_STATE_READY;
    HAL_UART_RxCpltCallback(huart);
  }
}
