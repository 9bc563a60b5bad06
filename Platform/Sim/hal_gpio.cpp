// The GPIO vendor calls on the HAL-level board. Writes and set-up reach a port only while its
// clock runs, as on the chip; a level change reaches whatever the wiring has at that pin.
#include "Platform/Sim/mcu.h"

using sim::mcu;

namespace {

bool Clocked(const GPIO_TypeDef* port) {
  const auto& gates = mcu().clocks.gates;
  return (port == GPIOA && gates[RCC_GATE_GPIOA]) || (port == GPIOB && gates[RCC_GATE_GPIOB]) ||
         (port == GPIOC && gates[RCC_GATE_GPIOC]);
}

uint32_t PortIndex(const GPIO_TypeDef* port) {
  return port == GPIOA ? 0U : port == GPIOB ? 1U : port == GPIOC ? 2U : 0xFFU;
}

}  // namespace

extern "C" void HAL_GPIO_Init(GPIO_TypeDef* GPIOx, const GPIO_InitTypeDef* GPIO_Init) {
  mcu().Record("HAL_GPIO_Init", PortIndex(GPIOx), GPIO_Init->Pin, GPIO_Init->Mode);
  sim::GpioPort* port = mcu().Gpio(GPIOx);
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
  mcu().Record("HAL_GPIO_DeInit", PortIndex(GPIOx), GPIO_Pin);
  sim::GpioPort* port = mcu().Gpio(GPIOx);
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
  mcu().Record("HAL_GPIO_WritePin", PortIndex(GPIOx), GPIO_Pin, PinState);
  sim::GpioPort* port = mcu().Gpio(GPIOx);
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
    if (sim::PinLine* line = mcu().LineAt(PortIndex(GPIOx), pin)) {
      line->Drive((port->odr & mask) != 0);
    }
  }
}
