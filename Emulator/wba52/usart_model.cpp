#include "Emulator/wba52/usart_model.h"

#include "Emulator/cpu/fault.h"
#include "Emulator/wba52/serial_frame.h"

namespace emu {

namespace usart = wba52::usart;
namespace cr1 = usart::cr1;
namespace isr = usart::isr;
namespace icr = usart::icr;

namespace {

constexpr uint32_t kCr1Modelled = cr1::kUe | cr1::kRe | cr1::kTe | cr1::kRxneIe | cr1::kFifoEn;
constexpr uint32_t kCr3Modelled = usart::cr3::kRxFtCfg.Mask() | usart::cr3::kTxFtCfg.Mask();
constexpr uint32_t kErrorFlags = isr::kPe | isr::kFe | isr::kNe | isr::kOre;
constexpr uint32_t kLpuartBrrScale = 256;
constexpr uint32_t kLowByte = 0xFF;

}  // namespace

UsartModel::UsartModel(const ModelContext& context, const Rcc& rcc, Wiring wiring)
    : context_(context), rcc_(rcc), wiring_(wiring) {
  Reset();
}

void UsartModel::Reset() {
  cr1_ = cr2_ = cr3_ = brr_ = presc_ = 0;
  overruns_ = 0;
  Disable();
  rdr_ = 0;
}

bool UsartModel::Enabled() const { return (cr1_ & cr1::kUe) != 0 && KernelHz() != 0; }

bool UsartModel::Transmitting() const { return Enabled() && (cr1_ & cr1::kTe) != 0; }

bool UsartModel::Receiving() const { return Enabled() && (cr1_ & cr1::kRe) != 0; }

uint32_t UsartModel::KernelHz() const { return rcc_.UartKernelHz(wiring_.id); }

size_t UsartModel::Capacity() const { return (cr1_ & cr1::kFifoEn) != 0 ? kFifoDepth : 1; }

// USART: baud = f / BRR, LPUART: baud = 256 f / BRR, with f the kernel clock over the prescaler.
uint32_t UsartModel::Baud() const {
  const uint64_t divisor = uint64_t{brr_} * usart::presc::kDivisors[presc_];
  if (KernelHz() == 0 || divisor == 0) {
    return 0;
  }
  const uint64_t scaled = uint64_t{KernelHz()} * (wiring_.lpuart ? kLpuartBrrScale : 1);
  return static_cast<uint32_t>((scaled + divisor / 2) / divisor);
}

Nanos UsartModel::FrameTime() const {
  const unsigned __int128 scaled =
      static_cast<unsigned __int128>(KernelHz()) * (wiring_.lpuart ? kLpuartBrrScale : 1);
  if (scaled == 0) {
    return 0;
  }
  const unsigned __int128 bits =
      static_cast<unsigned __int128>(kFrameBits) * brr_ * usart::presc::kDivisors[presc_] * kSecond;
  return static_cast<Nanos>((bits + scaled / 2) / scaled);
}

// The firmware polls this register per character it sends: the clock tree is looked at once.
uint32_t UsartModel::Isr() const {
  const bool acks = !context_.faults.Has(FaultPoint::kUartNeverAcknowledges);
  const bool enabled = acks && Enabled();
  return errors_ | (!rx_.empty() ? isr::kRxne : 0U) | (tc_ ? isr::kTc : 0U) |
         (tx_.size() < Capacity() ? isr::kTxe : 0U) |
         (enabled && (cr1_ & cr1::kTe) != 0 ? isr::kTeack : 0U) |
         (enabled && (cr1_ & cr1::kRe) != 0 ? isr::kReack : 0U);
}

// Enabling the port drops everything of an earlier enable: status, data, characters under way.
void UsartModel::Disable() {
  ++generation_;
  errors_ = 0;
  tc_ = true;
  tx_.clear();
  rx_.clear();
  shifting_ = false;
  idle_frame_end_ = 0;
  UpdateLine();
}

void UsartModel::UpdateLine() {
  const bool asserted = (cr1_ & cr1::kRxneIe) != 0 && (!rx_.empty() || (errors_ & isr::kOre) != 0);
  if (asserted != line_) {
    line_ = asserted;
    context_.interrupts.SetLine(wiring_.irq, asserted);
  }
}

void UsartModel::Transmit() {
  if (shifting_ || tx_.empty() || !Transmitting()) {
    return;  // a character waits in TDR until the port can send it
  }
  const Nanos now = context_.time.Now();
  if (now < idle_frame_end_) {
    const uint64_t generation = generation_;
    context_.time.Schedule(idle_frame_end_, [this, generation] {
      if (generation == generation_) {
        Transmit();
      }
    });
    return;
  }
  const SerialChar c{tx_.front(), Baud(), now, now + FrameTime()};
  tx_.pop_front();
  shifting_ = true;
  if (wiring_.tx_port.RoutesTo(wiring_.tx.pin, wiring_.tx.af)) {
    context_.wires.OnSerialChar(wiring_.id, c);
  }
  const uint64_t generation = generation_;
  context_.time.Schedule(c.end, [this, generation] { ShiftDone(generation); });
}

void UsartModel::ShiftDone(uint64_t generation) {
  if (generation != generation_) {
    return;
  }
  shifting_ = false;
  tc_ = tx_.empty();
  Transmit();
}

void UsartModel::Receive(uint8_t value, uint32_t baud) {
  if (!Receiving() || !wiring_.rx_port.RoutesTo(wiring_.rx.pin, wiring_.rx.af)) {
    return;  // nothing listens
  }
  const Received r = ReceiveAt(value, baud, Baud());
  if (rx_.size() >= Capacity()) {
    errors_ |= isr::kOre;  // the new character is lost; the one waiting stays
    ++overruns_;
  } else {
    rx_.push_back(r.value);
    errors_ |= r.framing_error ? isr::kFe : 0U;
  }
  UpdateLine();
}

Access UsartModel::WriteCr1(uint32_t value) {
  if ((value & ~kCr1Modelled) != 0) {
    return Access::kNotModelled;
  }
  const uint32_t before = cr1_;
  const bool was_enabled = (before & cr1::kUe) != 0;
  // FIFOEN can only change while the port is disabled.
  const uint32_t kept = was_enabled ? (before & cr1::kFifoEn) : (value & cr1::kFifoEn);
  cr1_ = (value & ~cr1::kFifoEn) | kept;
  const bool enabled = (cr1_ & cr1::kUe) != 0;
  if (enabled && !was_enabled) {
    const uint32_t min = wiring_.lpuart ? usart::kLpuartBrrMin : usart::kUsartBrrMin;
    if (brr_ < min) {
      context_.violation((wiring_.lpuart ? "LPUART1" : "USART1") +
                         std::string(" enabled with BRR ") + Hex(brr_) + ", below its minimum " +
                         Hex(min));
      return Access::kOk;
    }
  } else if (!enabled && was_enabled) {
    Disable();
  }
  const bool te_rose = (cr1_ & cr1::kTe) != 0 && (!was_enabled || (before & cr1::kTe) == 0);
  if (enabled && te_rose) {
    idle_frame_end_ = context_.time.Now() + FrameTime();  // the idle frame before the first one
  }
  UpdateLine();
  Transmit();
  return Access::kOk;
}

Access UsartModel::PeekWord(uint32_t offset, uint32_t& value) const {
  switch (offset) {
    case usart::kCr1:
      value = cr1_;
      return Access::kOk;
    case usart::kCr2:
      value = cr2_;
      return Access::kOk;
    case usart::kCr3:
      value = cr3_;
      return Access::kOk;
    case usart::kBrr:
      value = brr_;
      return Access::kOk;
    case usart::kIsr:
      value = Isr();
      return Access::kOk;
    case usart::kRdr:
      value = rx_.empty() ? rdr_ : rx_.front();
      return Access::kOk;
    case usart::kPresc:
      value = presc_;
      return Access::kOk;
    case usart::kRqr:
    case usart::kIcr:
    case usart::kTdr:
      value = 0;
      return Access::kOk;
    default:
      return Access::kNoRegister;
  }
}

Access UsartModel::ReadWord(uint32_t offset, uint32_t& value) {
  const Access access = PeekWord(offset, value);
  if (offset == usart::kRdr && !rx_.empty()) {
    rdr_ = rx_.front();
    rx_.pop_front();
    UpdateLine();
  }
  return access;
}

Access UsartModel::WriteWord(uint32_t offset, uint32_t value) {
  // CR2, CR3, BRR and PRESC take writes only while the port is disabled.
  const bool disabled = (cr1_ & cr1::kUe) == 0;
  switch (offset) {
    case usart::kCr1:
      return WriteCr1(value);
    case usart::kCr2:
      if (value != 0) {
        return Access::kNotModelled;  // stop bits, inversions, swaps, addresses
      }
      cr2_ = disabled ? value : cr2_;
      return Access::kOk;
    case usart::kCr3:
      if ((value & ~kCr3Modelled) != 0) {
        return Access::kNotModelled;
      }
      cr3_ = disabled ? value : cr3_;
      return Access::kOk;
    case usart::kBrr: {
      const uint32_t max = wiring_.lpuart ? usart::kLpuartBrrMax : usart::kUsartBrrMax;
      brr_ = disabled ? value & max : brr_;
      return Access::kOk;
    }
    case usart::kPresc:
      if (value > usart::presc::kMax) {
        return Access::kNotModelled;
      }
      presc_ = disabled ? value : presc_;
      return Access::kOk;
    case usart::kRqr:
      if ((value & ~(usart::rqr::kRxFrq | usart::rqr::kTxFrq)) != 0) {
        return Access::kNotModelled;
      }
      if ((value & usart::rqr::kRxFrq) != 0) {
        rx_.clear();
      }
      if ((value & usart::rqr::kTxFrq) != 0 && (cr1_ & cr1::kFifoEn) != 0) {
        tx_.clear();
      }
      UpdateLine();
      return Access::kOk;
    case usart::kIcr:
      errors_ &= ~(value & kErrorFlags);
      tc_ = tc_ && (value & icr::kTcCf) == 0;
      UpdateLine();
      return Access::kOk;
    case usart::kTdr:
      if (!disabled && tx_.size() < Capacity()) {
        tx_.push_back(static_cast<uint8_t>(value & kLowByte));
        tc_ = false;
        Transmit();
      }
      return Access::kOk;
    case usart::kIsr:
    case usart::kRdr:
      return Access::kOk;  // read-only: the write has no effect
    default:
      return Access::kNoRegister;
  }
}

std::span<const RegisterRow> UsartModel::Rows() const {
  static constexpr RegisterRow kRows[] = {
      {"CR1", usart::kCr1}, {"CR2", usart::kCr2}, {"CR3", usart::kCr3},    {"BRR", usart::kBrr},
      {"ISR", usart::kIsr}, {"RDR", usart::kRdr}, {"PRESC", usart::kPresc}};
  return kRows;
}

}  // namespace emu
