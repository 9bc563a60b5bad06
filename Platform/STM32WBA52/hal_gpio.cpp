// GPIO ports A, B and C at register level. The API's mode, pull and speed values are the
// register fields' own values.
#include "Platform/STM32WBA52/mmio.h"
#include "Platform/STM32WBA52/regs.h"
#include "stm32wbaxx_hal.h"

using namespace wba52;

static_assert(GPIO_MODE_OUTPUT_PP == gpio::kModeOutput && GPIO_MODE_AF_PP == gpio::kModeAlternate &&
              GPIO_MODE_ANALOG == gpio::kModeAnalog && GPIO_MODE_INPUT == gpio::kModeInput);

namespace {

constexpr uint32_t kPullReserved = 3;

// The register block of a port the API knows, or 0.
uint32_t PortBase(const GPIO_TypeDef* port) {
  const auto address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(port));
  return (address == gpio::kPortA || address == gpio::kPortB || address == gpio::kPortC) ? address
                                                                                         : 0U;
}

// The fields of every pin in `pins`, `width` bits a pin from bit 0: two for MODER, OSPEEDR and
// PUPDR, four for AFRL (pins 0-7) and AFRH (pins 8-15, as `pins` shifted down by 8).
uint32_t Fields(uint32_t pins, uint32_t width) {
  uint32_t mask = 0;
  for (uint32_t pin = 0; pin * width < 32; ++pin) {
    mask |= (pins & Bit(pin)) != 0 ? ((1U << width) - 1U) << (pin * width) : 0U;
  }
  return mask;
}

// A value repeated into every 2-bit or 4-bit field of a register.
constexpr uint32_t kEvery2 = 0x55555555;
constexpr uint32_t kEvery4 = 0x11111111;

void Set2(uint32_t base, uint32_t offset, uint32_t pins, uint32_t value) {
  const uint32_t mask = Fields(pins, 2);
  mmio::Modify(base, offset, mask, mask & (value * kEvery2));
}

void SetAlternate(uint32_t base, uint32_t pins, uint32_t value) {
  const uint32_t low = Fields(pins & 0xFFU, 4);
  const uint32_t high = Fields(pins >> 8, 4);
  mmio::Modify(base, gpio::kAfrl, low, low & (value * kEvery4));
  mmio::Modify(base, gpio::kAfrh, high, high & (value * kEvery4));
}

// Every pin of `pins` gets the same settings. Going to analog, the mode changes first, so that
// the pins stop driving before anything else changes; otherwise last, so that the alternate
// function is chosen before the pins are handed to it and speed and output type are set before
// they start driving. Push-pull is the only output type.
void Configure(uint32_t base, uint32_t pins, uint32_t mode, uint32_t pull, uint32_t speed,
               uint32_t alternate) {
  const bool releasing = mode == gpio::kModeAnalog;
  if (releasing) {
    Set2(base, gpio::kModer, pins, mode);
  }
  SetAlternate(base, pins, alternate);
  Set2(base, gpio::kOspeedr, pins, speed);
  mmio::Clear(base, gpio::kOtyper, pins);
  Set2(base, gpio::kPupdr, pins, pull);
  if (!releasing) {
    Set2(base, gpio::kModer, pins, mode);
  }
}

}  // namespace

extern "C" void HAL_GPIO_Init(GPIO_TypeDef* GPIOx, const GPIO_InitTypeDef* GPIO_Init) {
  const uint32_t base = PortBase(GPIOx);
  if (base == 0 || GPIO_Init == nullptr || GPIO_Init->Mode > gpio::kModeAnalog ||
      GPIO_Init->Pull >= kPullReserved || GPIO_Init->Speed > 3 || GPIO_Init->Alternate > 15) {
    return;
  }
  Configure(base, GPIO_Init->Pin & 0xFFFFU, GPIO_Init->Mode, GPIO_Init->Pull, GPIO_Init->Speed,
            GPIO_Init->Alternate);
}

// Back to the reset configuration of a general pin: analog, no pull, low speed, push-pull, AF0.
extern "C" void HAL_GPIO_DeInit(GPIO_TypeDef* GPIOx, uint32_t GPIO_Pin) {
  const uint32_t base = PortBase(GPIOx);
  if (base != 0) {
    Configure(base, GPIO_Pin & 0xFFFFU, gpio::kModeAnalog, 0, 0, 0);
  }
}

// One BSRR write: every pin of the mask changes at once and no other pin is touched.
extern "C" void HAL_GPIO_WritePin(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin, GPIO_PinState PinState) {
  const uint32_t base = PortBase(GPIOx);
  if (base != 0) {
    const uint32_t pins = GPIO_Pin;
    mmio::Write(base, gpio::kBsrr, PinState == GPIO_PIN_SET ? pins : pins << gpio::kBsrrResetShift);
  }
}
