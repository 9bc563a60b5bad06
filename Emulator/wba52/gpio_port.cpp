#include "Emulator/wba52/gpio_port.h"

namespace emu {

namespace gpio = wba52::gpio;

namespace {

constexpr uint32_t kPinMask = 0xFFFF;

}  // namespace

GpioPort::GpioPort(const ModelContext& context, uint8_t port, gpio::PortReset reset)
    : context_(context), port_(port), reset_(reset) {
  Reset();
}

void GpioPort::Reset() {
  moder_ = reset_.moder;
  ospeedr_ = reset_.ospeedr;
  pupdr_ = reset_.pupdr;
  otyper_ = odr_ = afrl_ = afrh_ = 0;
  wire_.fill(false);  // nothing drives at reset: no edge to report
}

uint32_t GpioPort::Mode(uint32_t pin) const { return gpio::Pin2(pin).Get(moder_); }

bool GpioPort::RoutesTo(uint32_t pin, uint32_t af) const {
  const uint32_t afr = pin < 8 ? afrl_ : afrh_;
  return Mode(pin) == gpio::kModeAlternate && gpio::Pin4(pin).Get(afr) == af;
}

bool GpioPort::Driven(uint32_t pin) const {
  if (Mode(pin) != gpio::kModeOutput) {
    return false;
  }
  const bool high = (odr_ & Bit(pin)) != 0;
  const bool open_drain = (otyper_ & Bit(pin)) != 0;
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
  odr_ = odr & kPinMask;
  UpdateWires();
}

Access GpioPort::PeekWord(uint32_t offset, uint32_t& value) const {
  switch (offset) {
    case gpio::kModer:
      value = moder_;
      return Access::kOk;
    case gpio::kOtyper:
      value = otyper_;
      return Access::kOk;
    case gpio::kOspeedr:
      value = ospeedr_;
      return Access::kOk;
    case gpio::kPupdr:
      value = pupdr_;
      return Access::kOk;
    case gpio::kIdr:
      value = Idr();
      return Access::kOk;
    case gpio::kOdr:
      value = odr_;
      return Access::kOk;
    case gpio::kBsrr:
    case gpio::kBrr:
      value = 0;  // write-only
      return Access::kOk;
    case gpio::kAfrl:
      value = afrl_;
      return Access::kOk;
    case gpio::kAfrh:
      value = afrh_;
      return Access::kOk;
    default:
      return Access::kNoRegister;
  }
}

Access GpioPort::WriteWord(uint32_t offset, uint32_t value) {
  switch (offset) {
    case gpio::kModer:
      moder_ = value;
      UpdateWires();
      return Access::kOk;
    case gpio::kOtyper:
      otyper_ = value & kPinMask;
      UpdateWires();
      return Access::kOk;
    case gpio::kOspeedr:
      ospeedr_ = value;
      return Access::kOk;
    case gpio::kPupdr:
      pupdr_ = value;
      return Access::kOk;
    case gpio::kIdr:
      return Access::kOk;  // read-only: the write has no effect
    case gpio::kOdr:
      SetOdr(value);
      return Access::kOk;
    case gpio::kBsrr: {
      // Setting wins over resetting when a write asks both of one pin.
      const uint32_t set = value & kPinMask;
      const uint32_t reset = value >> gpio::kBsrrResetShift;
      SetOdr((odr_ & ~reset) | set);
      return Access::kOk;
    }
    case gpio::kBrr:
      SetOdr(odr_ & ~(value & kPinMask));
      return Access::kOk;
    case gpio::kAfrl:
      afrl_ = value;
      return Access::kOk;
    case gpio::kAfrh:
      afrh_ = value;
      return Access::kOk;
    default:
      return Access::kNoRegister;
  }
}

std::span<const RegisterRow> GpioPort::Rows() const {
  static constexpr RegisterRow kRows[] = {{"MODER", gpio::kModer},     {"OTYPER", gpio::kOtyper},
                                          {"OSPEEDR", gpio::kOspeedr}, {"PUPDR", gpio::kPupdr},
                                          {"IDR", gpio::kIdr},         {"ODR", gpio::kOdr},
                                          {"AFRL", gpio::kAfrl},       {"AFRH", gpio::kAfrh}};
  return kRows;
}

}  // namespace emu
