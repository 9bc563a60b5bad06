#include "Emulator/wba52/rcc.h"

#include <algorithm>
#include <utility>

namespace emu {

namespace rcc = wba52::rcc;
namespace osc = wba52::osc;
namespace cr = rcc::cr;
namespace cfgr1 = rcc::cfgr1;
namespace pllcfgr = rcc::pll1cfgr;
namespace plldivr = rcc::pll1divr;
namespace bdcr1 = rcc::bdcr1;

namespace {

constexpr uint32_t kMHz = 1000000;
constexpr uint32_t kAhb5MaxHz = 32 * kMHz;
// PLL1 limits [regs.h pll1divr]: divided input 4..16 MHz (PLL1RGE 3 above 8 MHz), N 4..512,
// VCO 128..544 MHz.
constexpr uint32_t kPllRefMinHz = 4 * kMHz;
constexpr uint32_t kPllRefSplitHz = 8 * kMHz;
constexpr uint32_t kPllRefMaxHz = 16 * kMHz;
constexpr uint32_t kPllMinN = 4;
constexpr uint32_t kPllMaxN = 512;
constexpr uint64_t kPllVcoMinHz = 128ULL * kMHz;
constexpr uint64_t kPllVcoMaxHz = 544ULL * kMHz;
constexpr uint32_t kFracDenominator = 1U << 13;
constexpr uint32_t kHse32DivRtc = 32;  // RTCSEL 3: HSE32 / 32

constexpr uint32_t kCrWritable =
    cr::kHsiOn | cr::kHsiKerOn | cr::kHseOn | cr::kHsePre | cr::kPll1On;
constexpr uint32_t kCrReadOnly = cr::kHsiRdy | cr::kHseRdy | cr::kPll1Rdy;
constexpr uint32_t kPllCfgrFields = pllcfgr::kSrc.Mask() | pllcfgr::kRge.Mask() | pllcfgr::kFracEn |
                                    pllcfgr::kM.Mask() | pllcfgr::kPEn | pllcfgr::kQEn |
                                    pllcfgr::kREn;
constexpr uint32_t kBdcr1Writable = bdcr1::kLsi1On | bdcr1::kLsi1PreDiv | bdcr1::kRtcSel.Mask();
constexpr uint32_t kBdcr1ReadOnly = bdcr1::kLseRdy | bdcr1::kLsi1Rdy;

struct GateBit {
  uint32_t offset;
  uint32_t bit;
  const char* name;
};
constexpr GateBit kGates[] = {
    {rcc::kAhb2Enr, rcc::ahb2enr::kGpioAEn, "AHB2ENR.GPIOAEN"},
    {rcc::kAhb2Enr, rcc::ahb2enr::kGpioBEn, "AHB2ENR.GPIOBEN"},
    {rcc::kAhb2Enr, rcc::ahb2enr::kGpioCEn, "AHB2ENR.GPIOCEN"},
    {rcc::kAhb2Enr, rcc::ahb2enr::kGpioHEn, "AHB2ENR.GPIOHEN"},
    {rcc::kAhb2Enr, rcc::ahb2enr::kHsemEn, "AHB2ENR.HSEMEN"},
    {rcc::kAhb4Enr, rcc::ahb4enr::kPwrEn, "AHB4ENR.PWREN"},
    {rcc::kApb2Enr, rcc::apb2enr::kUsart1En, "APB2ENR.USART1EN"},
    {rcc::kApb7Enr, rcc::apb7enr::kLpuart1En, "APB7ENR.LPUART1EN"},
    {rcc::kApb7Enr, rcc::apb7enr::kRtcApbEn, "APB7ENR.RTCAPBEN"},
};

std::string Khz(uint32_t hz) { return std::to_string(hz / 1000) + " kHz"; }

Nanos After(Nanos at, Nanos delay) { return at == kNever ? kNever : at + delay; }

}  // namespace

Rcc::Rcc(const ModelContext& context, const Pwr& pwr, const FlashInterface& flash)
    : context_(context), pwr_(pwr), flash_(flash) {
  Reset();
}

void Rcc::Reset() {
  ++generation_;
  hsi_ = {};
  hsi_.Start(0);  // on and ready out of reset
  hsi_kernel_on_ = false;
  hse_ = {};
  hse_prescaler_ = false;
  pll_on_ = false;
  pll_on_at_ = 0;
  lsi_ = {};
  sw_ = sws_ = cfgr1::kSysclkHsi16;
  ++switch_token_;
  cfgr2_ = cfgr3_ = 0;
  cfgr4_ = rcc::kCfgr4ResetValue;
  pll1cfgr_ = pll1fracr_ = 0;
  pll1divr_ = plldivr::kResetValue;
  ahb2enr_ = rcc::kAhb2EnrResetValue;
  ahb4enr_ = apb2enr_ = apb7enr_ = ccipr1_ = ccipr3_ = 0;
  rtcsel_ = bdcr1::kRtcSelNone;
  lsi_prediv_ = false;
  hclk_ = HclkHz();
}

// ----- clocks

bool Rcc::GateOn(Gate gate) const {
  const GateBit& g = kGates[static_cast<size_t>(gate)];
  return (*Register(g.offset) & g.bit) != 0;
}

std::string Rcc::GateName(Gate gate) { return kGates[static_cast<size_t>(gate)].name; }

Nanos Rcc::PllReadyAt() const {
  if (!pll_on_ || context_.faults.Has(FaultPoint::kPll1NeverLocks)) {
    return kNever;
  }
  Nanos source = kNever;
  switch (pllcfgr::kSrc.Get(pll1cfgr_)) {
    case pllcfgr::kSrcHsi16:
      source = hsi_.ready_at;
      break;
    case pllcfgr::kSrcHse32:
      source = hse_.ready_at;
      break;
    default:
      break;
  }
  return After(std::max(source, pll_on_at_), kPllLock);
}

Nanos Rcc::SourceReadyAt(uint32_t sw) const {
  switch (sw) {
    case cfgr1::kSysclkHsi16:
      return hsi_.ready_at;
    case cfgr1::kSysclkHse32:
      return hse_.ready_at;
    case cfgr1::kSysclkPll1R:
      return PllReadyAt();
    default:
      return kNever;
  }
}

bool Rcc::SysclkUses(uint32_t sw) const { return sws_ == sw; }

bool Rcc::HseFeedsSysclk() const {
  return SysclkUses(cfgr1::kSysclkHse32) ||
         (SysclkUses(cfgr1::kSysclkPll1R) && pllcfgr::kSrc.Get(pll1cfgr_) == pllcfgr::kSrcHse32);
}

bool Rcc::HsiFeedsSysclk() const {
  return SysclkUses(cfgr1::kSysclkHsi16) ||
         (SysclkUses(cfgr1::kSysclkPll1R) && pllcfgr::kSrc.Get(pll1cfgr_) == pllcfgr::kSrcHsi16);
}

uint32_t Rcc::PllInputHz() const {
  switch (pllcfgr::kSrc.Get(pll1cfgr_)) {
    case pllcfgr::kSrcHsi16:
      return osc::kHsi16Hz;
    case pllcfgr::kSrcHse32:
      return hse_prescaler_ ? osc::kHse32Hz / 2 : osc::kHse32Hz;
    default:
      return 0;
  }
}

uint32_t Rcc::PllVcoHz() const {
  const uint64_t m = pllcfgr::kM.Get(pll1cfgr_) + 1;
  const uint64_t n = plldivr::kN.Get(pll1divr_) + 1;
  const uint64_t frac =
      (pll1cfgr_ & pllcfgr::kFracEn) != 0 ? rcc::pll1fracr::kFracN.Get(pll1fracr_) : 0;
  return static_cast<uint32_t>(uint64_t{PllInputHz()} * (n * kFracDenominator + frac) /
                               (m * kFracDenominator));
}

uint32_t Rcc::SysclkHz() const {
  switch (sws_) {
    case cfgr1::kSysclkHse32:
      return hse_prescaler_ ? osc::kHse32Hz / 2 : osc::kHse32Hz;
    case cfgr1::kSysclkPll1R:
      return PllVcoHz() / (plldivr::kR.Get(pll1divr_) + 1);
    default:
      return osc::kHsi16Hz;
  }
}

uint32_t Rcc::HclkHz() const {
  return SysclkHz() / rcc::cfgr2::kDivisors[rcc::cfgr2::kHpre.Get(cfgr2_)];
}

uint32_t Rcc::Hclk5Hz() const {
  if (SysclkUses(cfgr1::kSysclkPll1R)) {
    return SysclkHz() / rcc::cfgr4::kHpre5Divisors[rcc::cfgr4::kHpre5.Get(cfgr4_)];
  }
  return (cfgr4_ & rcc::cfgr4::kHdiv5) != 0 ? SysclkHz() / 2 : SysclkHz();
}

uint32_t Rcc::Pclk2Hz() const {
  return HclkHz() / rcc::cfgr2::kDivisors[rcc::cfgr2::kPpre2.Get(cfgr2_)];
}

uint32_t Rcc::Pclk7Hz() const {
  return HclkHz() / rcc::cfgr2::kDivisors[rcc::cfgr3::kPpre7.Get(cfgr3_)];
}

uint32_t Rcc::UartKernelHz(UartId uart) const {
  KernelClock& k = kernel_clocks_[static_cast<size_t>(uart)];
  if (k.generation != generation_ || Now() >= k.until) {
    k.generation = generation_;
    k.until = kNever;
    k.hz = KernelHzNow(uart, k.until);
  }
  return k.hz;
}

// The kernel clock a UART gets now, and in `until` when it may change with no new state (the
// oscillator selected becoming ready); left alone when it cannot.
uint32_t Rcc::KernelHzNow(UartId uart, Nanos& until) const {
  const bool usart1 = uart == UartId::kUsart1;
  if (!GateOn(usart1 ? Gate::kUsart1 : Gate::kLpuart1)) {
    return 0;
  }
  const uint32_t selection =
      usart1 ? rcc::ccipr1::kUsart1Sel.Get(ccipr1_) : rcc::ccipr3::kLpuart1Sel.Get(ccipr3_);
  switch (selection) {
    case rcc::kernel::kPclk:
      return usart1 ? Pclk2Hz() : Pclk7Hz();
    case rcc::kernel::kSysclk:
      return SysclkHz();
    case rcc::kernel::kHsi16:
      if (hsi_.Ready(Now())) {
        return osc::kHsi16Hz;
      }
      until = hsi_.on ? hsi_.ready_at : kNever;
      return 0;
    default:
      return 0;  // no LSE on the board
  }
}

uint32_t Rcc::RtcClockHz() const {
  switch (rtcsel_) {
    case bdcr1::kRtcSelLsi:
      if (!lsi_.Ready(Now())) {
        return 0;
      }
      return lsi_prediv_ ? osc::kLsi1Hz / osc::kLsi1PreDivisor : osc::kLsi1Hz;
    case bdcr1::kRtcSelHse32Div32:
      return hse_.Ready(Now()) ? osc::kHse32Hz / kHse32DivRtc : 0;
    default:
      return 0;
  }
}

void Rcc::CheckOperatingPoint() {
  const uint32_t hclk = HclkHz();
  if (hclk > wba52::pwr::vosr::kRange2MaxHz && !pwr_.Range1Ready()) {
    context_.violation("RCC: HCLK " + Khz(hclk) + " with the regulator " +
                       (pwr_.Range1Selected() ? "not yet in range 1 (VOSRDY clear)"
                                              : "in range 2 (at most 16000 kHz)"));
    return;
  }
  const uint32_t required = RequiredLatency(hclk, pwr_.Range1Ready());
  if (flash_.Latency() < required) {
    context_.violation("RCC: HCLK " + Khz(hclk) + " needs " + std::to_string(required) +
                       " flash wait states, FLASH ACR has " + std::to_string(flash_.Latency()));
    return;
  }
  if (Hclk5Hz() > kAhb5MaxHz) {
    context_.violation("RCC: HCLK5 " + Khz(Hclk5Hz()) + " above the AHB5 limit of 32000 kHz");
  }
}

void Rcc::ClocksChanged() {
  ++generation_;
  const uint32_t hclk = HclkHz();
  if (hclk != hclk_) {
    hclk_ = hclk;
    context_.set_core_clock(hclk);
  }
  CheckOperatingPoint();
  for (const auto& fn : listeners_) {
    fn();
  }
}

// ----- the clock switch

void Rcc::ScheduleSwitch() {
  if (sw_ == sws_ || context_.faults.Has(FaultPoint::kClockSwitchStuck)) {
    return;
  }
  const Nanos ready = SourceReadyAt(sw_);
  if (ready == kNever) {
    return;  // taken up again when the source is switched on
  }
  const uint64_t token = ++switch_token_;
  context_.time.Schedule(std::max(Now(), ready) + kSwitchTime, [this, token] {
    if (token == switch_token_) {
      Switch();
    }
  });
}

void Rcc::Switch() {
  if (SourceReadyAt(sw_) > Now()) {
    ScheduleSwitch();
    return;
  }
  if (sw_ == cfgr1::kSysclkPll1R && (pll1cfgr_ & pllcfgr::kREn) == 0) {
    context_.violation(
        "RCC: system clock switched to PLL1 R with its output not enabled (PLL1REN)");
    return;
  }
  sws_ = sw_;
  ClocksChanged();
}

// ----- registers

uint32_t* Rcc::Register(uint32_t offset) {
  return const_cast<uint32_t*>(std::as_const(*this).Register(offset));
}

const uint32_t* Rcc::Register(uint32_t offset) const {
  switch (offset) {
    case rcc::kCfgr2:
      return &cfgr2_;
    case rcc::kCfgr3:
      return &cfgr3_;
    case rcc::kCfgr4:
      return &cfgr4_;
    case rcc::kPll1Cfgr:
      return &pll1cfgr_;
    case rcc::kPll1Divr:
      return &pll1divr_;
    case rcc::kPll1Fracr:
      return &pll1fracr_;
    case rcc::kAhb2Enr:
      return &ahb2enr_;
    case rcc::kAhb4Enr:
      return &ahb4enr_;
    case rcc::kApb2Enr:
      return &apb2enr_;
    case rcc::kApb7Enr:
      return &apb7enr_;
    case rcc::kCcipr1:
      return &ccipr1_;
    case rcc::kCcipr3:
      return &ccipr3_;
    default:
      return nullptr;
  }
}

uint32_t Rcc::Cr() const {
  const Nanos now = Now();
  return (hsi_.on ? cr::kHsiOn : 0U) | (hsi_kernel_on_ ? cr::kHsiKerOn : 0U) |
         (hsi_.Ready(now) ? cr::kHsiRdy : 0U) | (hse_.on ? cr::kHseOn : 0U) |
         (hse_.Ready(now) ? cr::kHseRdy : 0U) | (hse_prescaler_ ? cr::kHsePre : 0U) |
         (pll_on_ ? cr::kPll1On : 0U) | (Now() >= PllReadyAt() ? cr::kPll1Rdy : 0U);
}

uint32_t Rcc::Bdcr1() const {
  return (lsi_.on ? bdcr1::kLsi1On : 0U) | (lsi_.Ready(Now()) ? bdcr1::kLsi1Rdy : 0U) |
         (lsi_prediv_ ? bdcr1::kLsi1PreDiv : 0U) | bdcr1::kRtcSel.Put(rtcsel_);
}

void Rcc::StartPll() {
  const uint32_t m = pllcfgr::kM.Get(pll1cfgr_) + 1;
  const uint32_t n = plldivr::kN.Get(pll1divr_) + 1;
  const uint32_t ref = PllInputHz() / m;
  const uint32_t rge = pllcfgr::kRge.Get(pll1cfgr_);
  std::string wrong;
  if (PllInputHz() == 0) {
    wrong = "no source selected (PLL1SRC)";
  } else if (ref < kPllRefMinHz || ref > kPllRefMaxHz) {
    wrong = "its divided input at " + Khz(ref) + ", outside 4000..16000 kHz";
  } else if ((ref > kPllRefSplitHz) != (rge == pllcfgr::kRge8To16MHz)) {
    wrong = "PLL1RGE " + std::to_string(rge) + " for a divided input of " + Khz(ref);
  } else if (n < kPllMinN || n > kPllMaxN) {
    wrong = "N " + std::to_string(n) + ", outside 4..512";
  } else if (PllVcoHz() < kPllVcoMinHz || PllVcoHz() > kPllVcoMaxHz) {
    wrong = "its VCO at " + Khz(PllVcoHz()) + ", outside 128000..544000 kHz";
  }
  if (!wrong.empty()) {
    context_.violation("RCC: PLL1 switched on with " + wrong);
    return;
  }
  pll_on_ = true;
  pll_on_at_ = Now();
}

Access Rcc::WriteCr(uint32_t value) {
  if ((value & ~(kCrWritable | kCrReadOnly)) != 0) {
    return Access::kNotModelled;  // the crystal's clock security system among them
  }
  const Nanos now = Now();
  const bool hsi = (value & (cr::kHsiOn)) != 0 || HsiFeedsSysclk();
  if (hsi && !hsi_.on) {
    hsi_.Start(now + kHsiStartup);
  } else if (!hsi) {
    hsi_.Stop();
  }
  hsi_kernel_on_ = (value & cr::kHsiKerOn) != 0;
  const bool hse = (value & cr::kHseOn) != 0 || HseFeedsSysclk();
  if (hse && !hse_.on) {
    hse_.Start(context_.faults.Has(FaultPoint::kHseNeverReady) ? kNever : now + kHseStartup);
  } else if (!hse) {
    hse_.Stop();
  }
  hse_prescaler_ = (value & cr::kHsePre) != 0;
  const bool pll = (value & cr::kPll1On) != 0 || SysclkUses(cfgr1::kSysclkPll1R);
  if (pll && !pll_on_) {
    StartPll();
  } else if (!pll) {
    pll_on_ = false;
  }
  ScheduleSwitch();
  ClocksChanged();
  return Access::kOk;
}

Access Rcc::WriteCfgr1(uint32_t value) {
  if ((value & ~(cfgr1::kSw.Mask() | cfgr1::kSws.Mask())) != 0) {
    return Access::kNotModelled;  // the clock outputs and the stop-mode wake-up clock
  }
  const uint32_t sw = cfgr1::kSw.Get(value);
  if (sw != cfgr1::kSysclkHsi16 && sw != cfgr1::kSysclkHse32 && sw != cfgr1::kSysclkPll1R) {
    context_.violation("RCC: reserved system clock selection SW " + std::to_string(sw));
    return Access::kOk;
  }
  if (sw != sw_) {
    sw_ = sw;
    ++switch_token_;
    ScheduleSwitch();
  }
  return Access::kOk;
}

Access Rcc::WriteCfgr4(uint32_t value) {
  namespace cfgr4 = rcc::cfgr4;
  if ((value & ~(cfgr4::kHpre5.Mask() | cfgr4::kHdiv5)) != 0) {
    return Access::kNotModelled;
  }
  if (SysclkUses(cfgr1::kSysclkPll1R) && cfgr4::kHpre5.Get(value) != cfgr4::kHpre5.Get(cfgr4_)) {
    context_.violation("RCC: HPRE5 changed while PLL1 clocks the system");
    return Access::kOk;
  }
  cfgr4_ = value;
  ClocksChanged();
  return Access::kOk;
}

Access Rcc::WritePll(uint32_t offset, uint32_t value) {
  if (offset == rcc::kPll1Cfgr && (value & ~kPllCfgrFields) != 0) {
    return Access::kNotModelled;
  }
  if (pll_on_) {
    context_.violation("RCC: PLL1 configuration written while PLL1 is on");
    return Access::kOk;
  }
  *Register(offset) = value;
  return Access::kOk;
}

Access Rcc::WriteBdcr1(uint32_t value) {
  if (!pwr_.BackupWritable()) {
    return Access::kOk;  // the backup domain is write-protected: the write is lost
  }
  if ((value & ~(kBdcr1Writable | kBdcr1ReadOnly)) != 0) {
    return Access::kNotModelled;  // the LSE crystal and the backup-domain reset are not modelled
  }
  const bool lsi = (value & bdcr1::kLsi1On) != 0;
  if (lsi && !lsi_.on) {
    lsi_.Start(context_.faults.Has(FaultPoint::kLsiNeverReady) ? kNever : Now() + kLsiStartup);
  } else if (!lsi) {
    lsi_.Stop();
  }
  lsi_prediv_ = (value & bdcr1::kLsi1PreDiv) != 0;
  if (rtcsel_ == bdcr1::kRtcSelNone) {
    rtcsel_ = bdcr1::kRtcSel.Get(value);  // once set, only a backup-domain reset changes it
  }
  ClocksChanged();
  return Access::kOk;
}

Access Rcc::PeekWord(uint32_t offset, uint32_t& value) const {
  switch (offset) {
    case rcc::kCr:
      value = Cr();
      return Access::kOk;
    case rcc::kCfgr1:
      value = cfgr1::kSw.Put(sw_) | cfgr1::kSws.Put(sws_);
      return Access::kOk;
    case rcc::kBdcr1:
      value = Bdcr1();
      return Access::kOk;
    default:
      if (const uint32_t* reg = Register(offset)) {
        value = *reg;
        return Access::kOk;
      }
      return Access::kNoRegister;
  }
}

Access Rcc::WriteWord(uint32_t offset, uint32_t value) {
  namespace cfgr2 = rcc::cfgr2;
  ++generation_;
  switch (offset) {
    case rcc::kCr:
      return WriteCr(value);
    case rcc::kCfgr1:
      return WriteCfgr1(value);
    case rcc::kCfgr2:
      if ((value & ~(cfgr2::kHpre.Mask() | cfgr2::kPpre1.Mask() | cfgr2::kPpre2.Mask())) != 0) {
        return Access::kNotModelled;  // the bus clock stops (APBxDIS, AHBxDIS)
      }
      cfgr2_ = value;
      ClocksChanged();
      return Access::kOk;
    case rcc::kCfgr3:
      if ((value & ~rcc::cfgr3::kPpre7.Mask()) != 0) {
        return Access::kNotModelled;
      }
      cfgr3_ = value;
      ClocksChanged();
      return Access::kOk;
    case rcc::kCfgr4:
      return WriteCfgr4(value);
    case rcc::kPll1Cfgr:
    case rcc::kPll1Divr:
    case rcc::kPll1Fracr:
      return WritePll(offset, value);
    case rcc::kBdcr1:
      return WriteBdcr1(value);
    default:
      if (uint32_t* reg = Register(offset)) {
        *reg = value;  // gates and kernel clock selections
        ClocksChanged();
        return Access::kOk;
      }
      return Access::kNoRegister;
  }
}

std::span<const RegisterRow> Rcc::Rows() const {
  static constexpr RegisterRow kRows[] = {
      {"CR", rcc::kCr},
      {"CFGR1", rcc::kCfgr1},
      {"CFGR2", rcc::kCfgr2},
      {"CFGR3", rcc::kCfgr3},
      {"PLL1CFGR", rcc::kPll1Cfgr},
      {"PLL1DIVR", rcc::kPll1Divr},
      {"PLL1FRACR", rcc::kPll1Fracr},
      {"AHB2ENR", rcc::kAhb2Enr},
      {"AHB4ENR", rcc::kAhb4Enr},
      {"APB2ENR", rcc::kApb2Enr},
      {"APB7ENR", rcc::kApb7Enr},
      {"CCIPR1", rcc::kCcipr1},
      {"CCIPR3", rcc::kCcipr3},
      {"BDCR1", rcc::kBdcr1},
      {"CFGR4", rcc::kCfgr4},
  };
  return kRows;
}

}  // namespace emu
