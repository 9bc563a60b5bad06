// The GPIO vendor calls on the simulated board. Writes and set-up reach a port only while its
// clock runs, as on the chip.
#include "board.h"

using sim::board;

namespace {

// The port B lines that the board records, by pin number.
bool RecordedSignal(uint16_t pin, sim::Signal* out) {
  switch (pin) {
    case 0:
      *out = sim::Signal::kPB0;
      return true;
    case 4:
      *out = sim::Signal::kPB4;
      return true;
    case 7:
      *out = sim::Signal::kPB7;
      return true;
    case 15:
      *out = sim::Signal::kPB15;
      return true;
    default:
      return false;
  }
}

bool Clocked(const GPIO_TypeDef* port) {
  const auto& gates = board().clocks.gates;
  return (port == GPIOA && gates[RCC_GATE_GPIOA]) || (port == GPIOB && gates[RCC_GATE_GPIOB]) ||
         (port == GPIOC && gates[RCC_GATE_GPIOC]);
}

uint32_t PortIndex(const GPIO_TypeDef* port) {
  return port == GPIOA ? 0U : port == GPIOB ? 1U : port == GPIOC ? 2U : 0xFFU;
}

}  // namespace

extern "C" void HAL_GPIO_Init(GPIO_TypeDef* GPIOx, const GPIO_InitTypeDef* GPIO_Init) {
  board().Record("HAL_GPIO_Init", PortIndex(GPIOx), GPIO_Init->Pin, GPIO_Init->Mode);
  sim::GpioPort* port = board().Gpio(GPIOx);
  if (port == nullptr || !Clocked(GPIOx)) {
    return;
  }
  for (unsigned pin = 0; pin < 16; ++pin) {
    if ((GPIO_Init->Pin & (1U << pin)) != 0) {
      port->config[pin] = *GPIO_Init;
      port->config[pin].Pin = 1U << pin;
      port->configured[pin] = true;
    }
  }
}

extern "C" void HAL_GPIO_DeInit(GPIO_TypeDef* GPIOx, uint32_t GPIO_Pin) {
  board().Record("HAL_GPIO_DeInit", PortIndex(GPIOx), GPIO_Pin);
  sim::GpioPort* port = board().Gpio(GPIOx);
  if (port == nullptr || !Clocked(GPIOx)) {
    return;
  }
  for (unsigned pin = 0; pin < 16; ++pin) {
    if ((GPIO_Pin & (1U << pin)) != 0) {
      port->config[pin] = GPIO_InitTypeDef{};
      port->configured[pin] = false;
    }
  }
}

extern "C" void HAL_GPIO_WritePin(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin, GPIO_PinState PinState) {
  board().Record("HAL_GPIO_WritePin", PortIndex(GPIOx), GPIO_Pin, PinState);
  sim::GpioPort* port = board().Gpio(GPIOx);
  if (port == nullptr || !Clocked(GPIOx)) {
    return;
  }
  const uint16_t before = port->odr;
  port->odr = PinState == GPIO_PIN_SET ? (before | GPIO_Pin) : (before & ~GPIO_Pin);
  for (uint16_t pin = 0; pin < 16; ++pin) {
    const uint16_t mask = static_cast<uint16_t>(1U << pin);
    if (((before ^ port->odr) & mask) == 0) {
      continue;
    }
    const bool level = (port->odr & mask) != 0;
    sim::Signal signal;
    if (GPIOx == GPIOB && RecordedSignal(pin, &signal)) {
      board().RecordPin(signal, level);
    }
    if (board().GetPinListener() != nullptr) {
      board().GetPinListener()->OnPinChange(GPIOx, mask, level);
    }
  }
}
