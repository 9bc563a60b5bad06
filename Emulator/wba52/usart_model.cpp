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

// CR2, CR3, BRR and PRESC take writes only while the port is disabled.
constexpr std::array<UsartModel::Row, 10> UsartModel::MakeRows(uint32_t brr_max) {
  return {{
      {.name = "CR1",
       .offset = usart::kCr1,
       .writable = kCr1Modelled,
       .accepted = kCr1Modelled,
       .write = &UsartModel::WriteCr1},
      // Stop bits, inversions, swaps and addresses are not modelled: CR2 stays 0.
      {.name = "CR2", .offset = usart::kCr2, .accepted = 0},
      {.name = "CR3",
       .offset = usart::kCr3,
       .writable = kCr3Modelled,
       .accepted = kCr3Modelled,
       .takes = &UsartModel::Disabled},
      {.name = "BRR", .offset = usart::kBrr, .writable = brr_max, .takes = &UsartModel::Disabled},
      // LPUART1's TXFE (set out of reset on the chip) is not modelled.
      {.name = "ISR",
       .offset = usart::kIsr,
       .reset = usart::kUsartIsrResetValue,
       .read = &UsartModel::Isr,
       .holds = &UsartModel::IsrHeldUntil},
      {.name = "RDR", .offset = usart::kRdr, .read = &UsartModel::Rdr},
      {.name = "PRESC",
       .offset = usart::kPresc,
       .writable = usart::presc::kPrescaler.Mask(),
       .write = &UsartModel::WritePresc},
      {.name = "RQR",
       .offset = usart::kRqr,
       .accepted = usart::rqr::kRxFrq | usart::rqr::kTxFrq,
       .write = &UsartModel::WriteRqr,
       .listed = false},
      {.name = "ICR", .offset = usart::kIcr, .write = &UsartModel::WriteIcr, .listed = false},
      {.name = "TDR", .offset = usart::kTdr, .write = &UsartModel::WriteTdr, .listed = false},
  }};
}

std::span<const UsartModel::Row> UsartModel::Rows(bool lpuart) {
  static constexpr auto kUsart = MakeRows(usart::kUsartBrrMax);
  static constexpr auto kLpuart = MakeRows(usart::kLpuartBrrMax);
  return lpuart ? std::span<const Row>(kLpuart) : std::span<const Row>(kUsart);
}

UsartModel::UsartModel(const ModelContext& context, const Rcc& rcc, Wiring wiring)
    : context_(context), rcc_(rcc), wiring_(wiring) {
  Declare(Rows(wiring_.lpuart));
  Reset();
}

void UsartModel::Reset() {
  ResetRegisters();
  overruns_ = 0;
  Disable();
  rdr_ = 0;
}

uint32_t UsartModel::Cr1() const { return Stored(usart::kCr1); }

bool UsartModel::Disabled() const { return (Cr1() & cr1::kUe) == 0; }

bool UsartModel::Enabled() const { return !Disabled() && KernelHz() != 0; }

bool UsartModel::Transmitting() const { return Enabled() && (Cr1() & cr1::kTe) != 0; }

bool UsartModel::Receiving() const { return Enabled() && (Cr1() & cr1::kRe) != 0; }

uint32_t UsartModel::KernelHz() const { return rcc_.UartKernelHz(wiring_.id); }

size_t UsartModel::Capacity() const { return (Cr1() & cr1::kFifoEn) != 0 ? kFifoDepth : 1; }

// USART: baud = f / BRR, LPUART: baud = 256 f / BRR, with f the kernel clock over the prescaler.
uint32_t UsartModel::Baud() const {
  const uint64_t divisor =
      uint64_t{Stored(usart::kBrr)} * usart::presc::kDivisors[Stored(usart::kPresc)];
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
  const unsigned __int128 bits = static_cast<unsigned __int128>(kFrameBits) * Stored(usart::kBrr) *
                                 usart::presc::kDivisors[Stored(usart::kPresc)] * kSecond;
  return static_cast<Nanos>((bits + scaled / 2) / scaled);
}

// The firmware polls this register per character it sends: the clock tree is looked at once.
uint32_t UsartModel::Isr() const {
  const bool acks = !context_.failures.Has(FailPoint::kUartNeverAcknowledges);
  const bool enabled = acks && Enabled();
  return errors_ | (!rx_.empty() ? isr::kRxne : 0U) | (tc_ ? isr::kTc : 0U) |
         (tx_.size() < Capacity() ? isr::kTxe : 0U) |
         (enabled && (Cr1() & cr1::kTe) != 0 ? isr::kTeack : 0U) |
         (enabled && (Cr1() & cr1::kRe) != 0 ? isr::kReack : 0U);
}

// The flags change only as characters come and go (events), with writes, and with the kernel
// clock, which may start by itself when its oscillator becomes ready.
Nanos UsartModel::IsrHeldUntil() const { return rcc_.UartKernelHeldUntil(wiring_.id); }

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
  const bool asserted = (Cr1() & cr1::kRxneIe) != 0 && (!rx_.empty() || (errors_ & isr::kOre) != 0);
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
  uint32_t& reg = Stored(usart::kCr1);
  const uint32_t before = reg;
  const bool was_enabled = (before & cr1::kUe) != 0;
  // FIFOEN can only change while the port is disabled.
  const uint32_t kept = was_enabled ? (before & cr1::kFifoEn) : (value & cr1::kFifoEn);
  reg = (value & ~cr1::kFifoEn) | kept;
  const bool enabled = (Cr1() & cr1::kUe) != 0;
  if (enabled && !was_enabled) {
    const uint32_t min = wiring_.lpuart ? usart::kLpuartBrrMin : usart::kUsartBrrMin;
    const uint32_t brr = Stored(usart::kBrr);
    if (brr < min) {
      context_.violation((wiring_.lpuart ? "LPUART1" : "USART1") +
                         std::string(" enabled with BRR ") + Hex(brr) + ", below its minimum " +
                         Hex(min));
      return Access::kOk;
    }
  } else if (!enabled && was_enabled) {
    Disable();
  }
  const bool te_rose = (Cr1() & cr1::kTe) != 0 && (!was_enabled || (before & cr1::kTe) == 0);
  if (enabled && te_rose) {
    idle_frame_end_ = context_.time.Now() + FrameTime();  // the idle frame before the first one
  }
  UpdateLine();
  Transmit();
  return Access::kOk;
}

uint32_t UsartModel::Rdr() const { return rx_.empty() ? rdr_ : rx_.front(); }

Access UsartModel::ReadWord(uint32_t offset, uint32_t& value) {
  const Access access = PeekWord(offset, value);
  if (offset == usart::kRdr && !rx_.empty()) {
    rdr_ = rx_.front();
    rx_.pop_front();
    UpdateLine();
  }
  return access;
}

Access UsartModel::WritePresc(uint32_t value) {
  if (value > usart::presc::kMax) {
    return Access::kNotModelled;
  }
  if (Disabled()) {
    Stored(usart::kPresc) = value;
  }
  return Access::kOk;
}

Access UsartModel::WriteRqr(uint32_t value) {
  if ((value & usart::rqr::kRxFrq) != 0) {
    rx_.clear();
  }
  if ((value & usart::rqr::kTxFrq) != 0 && (Cr1() & cr1::kFifoEn) != 0) {
    tx_.clear();
  }
  UpdateLine();
  return Access::kOk;
}

Access UsartModel::WriteIcr(uint32_t value) {
  errors_ &= ~(value & kErrorFlags);
  tc_ = tc_ && (value & icr::kTcCf) == 0;
  UpdateLine();
  return Access::kOk;
}

Access UsartModel::WriteTdr(uint32_t value) {
  if (!Disabled() && tx_.size() < Capacity()) {
    tx_.push_back(static_cast<uint8_t>(value & kLowByte));
    tc_ = false;
    Transmit();
  }
  return Access::kOk;
}

}  // namespace emu
