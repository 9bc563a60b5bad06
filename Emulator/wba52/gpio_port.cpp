#include "Emulator/wba52/gpio_port.h"

namespace emu {

namespace gpio = wba52::gpio;

namespace {

constexpr uint32_t kPinMask = 0xFFFF;

}  // namespace

std::array<GpioPort::Row, 10> GpioPort::Rows(gpio::PortReset reset) {
  return {{
      {.name = "MODER",
       .offset = gpio::kModer,
       .reset = reset.moder,
       .writable = ~0U,
       .changed = &GpioPort::UpdateWires},
      {.name = "OTYPER",
       .offset = gpio::kOtyper,
       .writable = kPinMask,
       .changed = &GpioPort::UpdateWires},
      {.name = "OSPEEDR", .offset = gpio::kOspeedr, .reset = reset.ospeedr, .writable = ~0U},
      {.name = "PUPDR", .offset = gpio::kPupdr, .reset = reset.pupdr, .writable = ~0U},
      {.name = "IDR", .offset = gpio::kIdr, .read = &GpioPort::Idr},
      {.name = "ODR",
       .offset = gpio::kOdr,
       .writable = kPinMask,
       .changed = &GpioPort::UpdateWires},
      {.name = "BSRR", .offset = gpio::kBsrr, .write = &GpioPort::WriteBsrr, .listed = false},
      {.name = "AFRL", .offset = gpio::kAfrl, .writable = ~0U},
      {.name = "AFRH", .offset = gpio::kAfrh, .writable = ~0U},
      {.name = "BRR", .offset = gpio::kBrr, .write = &GpioPort::WriteBrr, .listed = false},
  }};
}

GpioPort::GpioPort(const ModelContext& context, uint8_t port, gpio::PortReset reset)
    : context_(context), port_(port), rows_(Rows(reset)) {
  Declare(rows_);
  Reset();
}

void GpioPort::Reset() {
  ResetRegisters();
  wire_.fill(false);  // nothing drives at reset: no edge to report
}

uint32_t GpioPort::Mode(uint32_t pin) const { return gpio::Pin2(pin).Get(Stored(gpio::kModer)); }

bool GpioPort::RoutesTo(uint32_t pin, uint32_t af) const {
  const uint32_t afr = Stored(pin < 8 ? gpio::kAfrl : gpio::kAfrh);
  return Mode(pin) == gpio::kModeAlternate && gpio::Pin4(pin).Get(afr) == af;
}

bool GpioPort::Driven(uint32_t pin) const {
  if (Mode(pin) != gpio::kModeOutput) {
    return false;
  }
  const bool high = (Stored(gpio::kOdr) & Bit(pin)) != 0;
  const bool open_drain = (Stored(gpio::kOtyper) & Bit(pin)) != 0;
  return high && !open_drain;
}

uint32_t GpioPort::Idr() const {
  uint32_t idr = 0;
  for (uint32_t pin = 0; pin < kPins; ++pin) {
    idr |= Driven(pin) ? Bit(pin) : 0U;
  }
  return idr;
}

void GpioPort::UpdateWires() {
  for (uint32_t pin = 0; pin < kPins; ++pin) {
    const bool level = Driven(pin);
    if (level != wire_[pin]) {
      wire_[pin] = level;
      context_.wires.OnPinLevel(Pin{port_, static_cast<uint8_t>(pin)}, level, context_.time.Now());
    }
  }
}

void GpioPort::SetOdr(uint32_t odr) {
  Stored(gpio::kOdr) = odr & kPinMask;
  UpdateWires();
}

// Setting wins over resetting when a write asks both of one pin.
Access GpioPort::WriteBsrr(uint32_t value) {
  const uint32_t set = value & kPinMask;
  const uint32_t reset = value >> gpio::kBsrrResetShift;
  SetOdr((Stored(gpio::kOdr) & ~reset) | set);
  return Access::kOk;
}

Access GpioPort::WriteBrr(uint32_t value) {
  SetOdr(Stored(gpio::kOdr) & ~(value & kPinMask));
  return Access::kOk;
}

}  // namespace emu
