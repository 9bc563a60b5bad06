// GPIO ports A, B and C at register level. The API's mode, pull and speed values are the
// register fields' own values.
#include "mmio.h"
#include "regs.h"
#include "stm32wbaxx_hal.h"

using namespace wba52;

static_assert(GPIO_MODE_OUTPUT_PP == gpio::kModeOutput && GPIO_MODE_AF_PP == gpio::kModeAlternate &&
              GPIO_MODE_ANALOG == gpio::kModeAnalog && GPIO_MODE_INPUT == gpio::kModeInput);

namespace {

constexpr uint32_t kPins = 16;
constexpr uint32_t kPullReserved = 3;

// The register block of a port the API knows, or 0.
uint32_t PortBase(const GPIO_TypeDef* port) {
  const auto address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(port));
  return (address == gpio::kPortA || address == gpio::kPortB || address == gpio::kPortC) ? address
                                                                                         : 0U;
}

// The fields of every pin in `pins` for the registers with two bits per pin (MODER, OSPEEDR,
// PUPDR) and with four (AFRL for pins 0-7, AFRH for 8-15, as `pins` shifted down by 8).
uint32_t Fields2(uint32_t pins) {
  uint32_t mask = 0;
  for (uint32_t pin = 0; pin < kPins; ++pin) {
    mask |= (pins & Bit(pin)) != 0 ? gpio::Pin2(pin).Mask() : 0U;
  }
  return mask;
}

uint32_t Fields4(uint32_t pins) {
  uint32_t mask = 0;
  for (uint32_t pin = 0; pin < 8; ++pin) {
    mask |= (pins & Bit(pin)) != 0 ? gpio::Pin4(pin).Mask() : 0U;
  }
  return mask;
}

// A value repeated into every 2-bit or 4-bit field of a register.
constexpr uint32_t kEvery2 = 0x55555555;
constexpr uint32_t kEvery4 = 0x11111111;

void Set2(uint32_t base, uint32_t offset, uint32_t pins, uint32_t value) {
  const uint32_t mask = Fields2(pins);
  mmio::Modify(base, offset, mask, mask & (value * kEvery2));
}

void SetAlternate(uint32_t base, uint32_t pins, uint32_t value) {
  const uint32_t low = Fields4(pins & 0xFFU);
  const uint32_t high = Fields4(pins >> 8);
  mmio::Modify(base, gpio::kAfrl, low, low & (value * kEvery4));
  mmio::Modify(base, gpio::kAfrh, high, high & (value * kEvery4));
}

}  // namespace

// Every pin of the call gets the same settings. The alternate function is chosen before the
// pins are handed to it, and speed and output type before they start driving.
extern "C" void HAL_GPIO_Init(GPIO_TypeDef* GPIOx, const GPIO_InitTypeDef* GPIO_Init) {
  const uint32_t base = PortBase(GPIOx);
  if (base == 0 || GPIO_Init == nullptr || GPIO_Init->Mode > gpio::kModeAnalog ||
      GPIO_Init->Pull >= kPullReserved || GPIO_Init->Speed > 3 || GPIO_Init->Alternate > 15) {
    return;
  }
  const uint32_t pins = GPIO_Init->Pin & 0xFFFFU;
  const uint32_t mode = GPIO_Init->Mode;
  if (mode == GPIO_MODE_AF_PP) {
    SetAlternate(base, pins, GPIO_Init->Alternate);
  }
  if (mode == GPIO_MODE_AF_PP || mode == GPIO_MODE_OUTPUT_PP) {
    Set2(base, gpio::kOspeedr, pins, GPIO_Init->Speed);
    mmio::Clear(base, gpio::kOtyper, pins);  // push-pull
  }
  Set2(base, gpio::kPupdr, pins, GPIO_Init->Pull);
  Set2(base, gpio::kModer, pins, mode);
}

// Back to the reset configuration of a general pin: analog, no pull, low speed, push-pull, AF0.
extern "C" void HAL_GPIO_DeInit(GPIO_TypeDef* GPIOx, uint32_t GPIO_Pin) {
  const uint32_t base = PortBase(GPIOx);
  if (base == 0) {
    return;
  }
  const uint32_t pins = GPIO_Pin & 0xFFFFU;
  Set2(base, gpio::kModer, pins, gpio::kModeAnalog);
  Set2(base, gpio::kPupdr, pins, 0);
  Set2(base, gpio::kOspeedr, pins, 0);
  mmio::Clear(base, gpio::kOtyper, pins);
  SetAlternate(base, pins, 0);
}

// One BSRR write: every pin of the mask changes at once and no other pin is touched.
extern "C" void HAL_GPIO_WritePin(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin, GPIO_PinState PinState) {
  const uint32_t base = PortBase(GPIOx);
  if (base != 0) {
    const uint32_t pins = GPIO_Pin;
    mmio::Write(base, gpio::kBsrr, PinState == GPIO_PIN_SET ? pins : pins << gpio::kBsrrResetShift);
  }
}
