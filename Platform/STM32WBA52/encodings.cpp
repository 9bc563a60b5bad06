// Register values the vendor layer works out for itself. Nothing here may need 64-bit division:
// on the chip that would pull the C library's long division in (about 750 bytes).
#include "Platform/STM32WBA52/encodings.h"

#include "Platform/STM32WBA52/regs.h"

namespace wba52::enc {

namespace {

constexpr uint32_t kPllMaxFactor = 128;  // P, Q and R: seven-bit fields holding value - 1
constexpr uint32_t kPllMinN = 4;
constexpr uint32_t kPllMaxN = 512;
constexpr uint32_t kPllMaxM = 8;
constexpr uint32_t kPllRefMinHz = 4000000;
constexpr uint32_t kPllRefRangeSplitHz = 8000000;
constexpr uint32_t kPllRefMaxHz = 16000000;
constexpr uint32_t kPllVcoMinHz = 128000000;
constexpr uint32_t kPllVcoMaxHz = 544000000;
constexpr uint32_t kFracBits = 13;

// a / b rounded to the nearest integer, halves up.
uint32_t RoundedDiv(uint32_t a, uint32_t b) { return a / b + ((a % b) >= (b - b / 2) ? 1 : 0); }

bool InRange(uint32_t v, uint32_t lo, uint32_t hi) { return v >= lo && v <= hi; }

// ref * frac / 2^13 without a 64-bit product: ref split at the fraction's width.
uint32_t FractionHz(uint32_t ref_hz, uint32_t frac) {
  const uint32_t low = ref_hz & ((1U << kFracBits) - 1);
  return (ref_hz >> kFracBits) * frac + ((low * frac) >> kFracBits);
}

}  // namespace

uint32_t UsartBrr(uint32_t kernel_hz, uint32_t baud) {
  if (baud == 0) {
    return 0;
  }
  const uint32_t div = RoundedDiv(kernel_hz, baud);
  return InRange(div, usart::kUsartBrrMin, usart::kUsartBrrMax) ? div : 0;
}

uint32_t LpuartBrr(uint32_t kernel_hz, uint32_t baud) {
  // 256 * f / baud = 256 * (f / baud) + 256 * (f % baud) / baud; the remainder times 256 fits
  // 32 bits for every baud rate below 2^24, and a quotient of 2^12 or more already overflows
  // the 20-bit register.
  if (baud == 0 || baud >= (1U << 24)) {
    return 0;
  }
  const uint32_t whole = kernel_hz / baud;
  if (whole >= (1U << 12)) {
    return 0;
  }
  const uint32_t brr = (whole << 8) + RoundedDiv((kernel_hz % baud) << 8, baud);
  return InRange(brr, usart::kLpuartBrrMin, usart::kLpuartBrrMax) ? brr : 0;
}

uint32_t EncodeUartCr1(const UART_InitTypeDef& s, uint32_t fifo_mode) {
  using namespace usart;
  const uint32_t mode = s.Mode;
  const bool provided = (s.WordLength | s.StopBits | s.Parity | s.HwFlowCtl | s.OverSampling |
                         s.OneBitSampling | s.ClockPrescaler) == 0 &&
                        mode != 0 && (mode & ~(cr1::kTe | cr1::kRe)) == 0 &&
                        (fifo_mode & ~cr1::kFifoEn) == 0;
  return provided ? mode | fifo_mode : 0U;
}

bool EncodePll(const PllRequest& request, PllFields* out) {
  namespace cfg = rcc::pll1cfgr;
  namespace div = rcc::pll1divr;
  if (!InRange(request.m, 1, kPllMaxM) || !InRange(request.n, kPllMinN, kPllMaxN) ||
      !InRange(request.p, 2, kPllMaxFactor) || (request.p % 2) != 0 ||
      !InRange(request.q, 1, kPllMaxFactor) || !InRange(request.r, 1, kPllMaxFactor) ||
      !rcc::pll1fracr::kFracN.Fits(request.fraction) || !cfg::kSrc.Fits(request.source)) {
    return false;
  }
  const uint32_t ref_hz = request.input_hz / request.m;
  if (!InRange(ref_hz, kPllRefMinHz, kPllRefMaxHz)) {
    return false;
  }
  // The VCO must run at 128..544 MHz. N is checked against the top first so that ref * N, up to
  // 16 MHz x 512, cannot overflow.
  if (request.n > kPllVcoMaxHz / ref_hz ||
      !InRange(ref_hz * request.n + FractionHz(ref_hz, request.fraction), kPllVcoMinHz,
               kPllVcoMaxHz)) {
    return false;
  }
  // Only R, the system clock, is used: the P and Q outputs stay off with their dividers at 0, as
  // the register description asks of an unused output. Their factors are still checked, so that
  // a request is refused or accepted the same whichever outputs run.
  const uint32_t range = ref_hz > kPllRefRangeSplitHz ? cfg::kRge8To16MHz : cfg::kRge4To8MHz;
  out->cfgr = cfg::kSrc.Put(request.source) | cfg::kRge.Put(range) |
              (request.fraction != 0 ? cfg::kFracEn : 0U) | cfg::kM.Put(request.m - 1) | cfg::kREn;
  out->divr = div::kN.Put(request.n - 1) | div::kR.Put(request.r - 1);
  out->fracr = rcc::pll1fracr::kFracN.Put(request.fraction);
  return true;
}

uint32_t PllROutputHz(uint32_t input_hz, uint32_t cfgr, uint32_t divr, uint32_t fracr) {
  const uint32_t ref_hz = input_hz / (rcc::pll1cfgr::kM.Get(cfgr) + 1);
  const uint32_t n = rcc::pll1divr::kN.Get(divr) + 1;
  uint32_t vco_hz = ref_hz * n;
  if ((cfgr & rcc::pll1cfgr::kFracEn) != 0) {
    vco_hz += FractionHz(ref_hz, rcc::pll1fracr::kFracN.Get(fracr));
  }
  return vco_hz / (rcc::pll1divr::kR.Get(divr) + 1);
}

uint8_t NvicPriorityByte(uint32_t prigroup, uint32_t preempt, uint32_t sub) {
  constexpr uint32_t kBits = irq::kPriorityBits;
  const uint32_t group = prigroup & 7U;
  const uint32_t preempt_bits = (7U - group) < kBits ? 7U - group : kBits;
  const uint32_t sub_bits = kBits - preempt_bits;
  const uint32_t value =
      ((preempt & ((1U << preempt_bits) - 1U)) << sub_bits) | (sub & ((1U << sub_bits) - 1U));
  return static_cast<uint8_t>(value << (8U - kBits));
}

uint32_t SysTickReload(uint32_t hclk_hz) {
  // Any 32-bit frequency in Hz gives a reload that fits the 24-bit counter.
  static_assert(0xFFFFFFFFU / 1000U - 1U <= systick::kMaxReload);
  const uint32_t ticks = hclk_hz / 1000U;
  return ticks == 0 ? 0 : ticks - 1U;
}

}  // namespace wba52::enc
