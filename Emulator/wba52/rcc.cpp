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

std::span<const Rcc::Row> Rcc::Rows() {
  namespace cfgr2 = rcc::cfgr2;
  namespace cfgr4 = rcc::cfgr4;
  // The crystal's clock security system is not modelled.
  static constexpr uint32_t kCrModelled = kCrWritable | kCrReadOnly;
  // Nor are the clock outputs and the stop-mode wake-up clock.
  static constexpr uint32_t kCfgr1Modelled = cfgr1::kSw.Mask() | cfgr1::kSws.Mask();
  // Nor the bus clock stops (APBxDIS, AHBxDIS).
  static constexpr uint32_t kCfgr2Modelled =
      cfgr2::kHpre.Mask() | cfgr2::kPpre1.Mask() | cfgr2::kPpre2.Mask();
  static constexpr uint32_t kCfgr4Modelled = cfgr4::kHpre5.Mask() | cfgr4::kHdiv5;
  // Nor the LSE crystal and the backup-domain reset.
  static constexpr uint32_t kBdcr1Modelled = kBdcr1Writable | kBdcr1ReadOnly;
  // The bus clock gates and the kernel clock selections: kept as written.
  constexpr auto kClockSetting = [](const char* name, uint32_t offset, uint32_t reset) {
    return Row{.name = name,
               .offset = offset,
               .reset = reset,
               .writable = ~0U,
               .changed = &Rcc::ClocksChanged};
  };
  static constexpr Row kRows[] = {
      {.name = "CR",
       .offset = rcc::kCr,
       .reset = rcc::kCrResetValue,
       .writable = kCrWritable,
       .accepted = kCrModelled,
       .read = &Rcc::Cr,
       .write = &Rcc::WriteCr},
      {.name = "CFGR1",
       .offset = rcc::kCfgr1,
       .writable = cfgr1::kSw.Mask(),
       .accepted = kCfgr1Modelled,
       .read = &Rcc::Cfgr1,
       .write = &Rcc::WriteCfgr1},
      {.name = "CFGR2",
       .offset = rcc::kCfgr2,
       .writable = kCfgr2Modelled,
       .accepted = kCfgr2Modelled,
       .changed = &Rcc::ClocksChanged},
      {.name = "CFGR3",
       .offset = rcc::kCfgr3,
       .writable = rcc::cfgr3::kPpre7.Mask(),
       .accepted = rcc::cfgr3::kPpre7.Mask(),
       .changed = &Rcc::ClocksChanged},
      {.name = "PLL1CFGR",
       .offset = rcc::kPll1Cfgr,
       .writable = kPllCfgrFields,
       .accepted = kPllCfgrFields,
       .write = &Rcc::WritePll<rcc::kPll1Cfgr>},
      {.name = "PLL1DIVR",
       .offset = rcc::kPll1Divr,
       .reset = plldivr::kResetValue,
       .writable = ~0U,
       .write = &Rcc::WritePll<rcc::kPll1Divr>},
      {.name = "PLL1FRACR",
       .offset = rcc::kPll1Fracr,
       .writable = ~0U,
       .write = &Rcc::WritePll<rcc::kPll1Fracr>},
      kClockSetting("AHB2ENR", rcc::kAhb2Enr, rcc::kAhb2EnrResetValue),
      kClockSetting("AHB4ENR", rcc::kAhb4Enr, 0),
      kClockSetting("APB2ENR", rcc::kApb2Enr, 0),
      kClockSetting("APB7ENR", rcc::kApb7Enr, 0),
      kClockSetting("CCIPR1", rcc::kCcipr1, 0),
      kClockSetting("CCIPR3", rcc::kCcipr3, 0),
      {.name = "BDCR1",
       .offset = rcc::kBdcr1,
       .writable = kBdcr1Writable,
       .accepted = kBdcr1Modelled,
       .read = &Rcc::Bdcr1,
       .write = &Rcc::WriteBdcr1,
       .lost = &Rcc::BackupLocked},
      {.name = "CFGR4",
       .offset = rcc::kCfgr4,
       .reset = rcc::kCfgr4ResetValue,
       .writable = kCfgr4Modelled,
       .accepted = kCfgr4Modelled,
       .write = &Rcc::WriteCfgr4},
  };
  return kRows;
}

Rcc::Rcc(const ModelContext& context, const Pwr& pwr, const FlashInterface& flash)
    : context_(context), pwr_(pwr), flash_(flash) {
  Declare(Rows());
  Reset();
}

void Rcc::Reset() {
  ResetRegisters();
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
  rtcsel_ = bdcr1::kRtcSelNone;
  lsi_prediv_ = false;
  hclk_ = HclkHz();
}

// ----- clocks

bool Rcc::GateOn(Gate gate) const {
  const GateBit& g = kGates[static_cast<size_t>(gate)];
  return (Stored(g.offset) & g.bit) != 0;
}

std::string Rcc::GateName(Gate gate) { return kGates[static_cast<size_t>(gate)].name; }

Nanos Rcc::PllReadyAt() const {
  if (!pll_on_ || context_.failures.Has(FailPoint::kPll1NeverLocks)) {
    return kNever;
  }
  Nanos source = kNever;
  switch (pllcfgr::kSrc.Get(Pll1Cfgr())) {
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
         (SysclkUses(cfgr1::kSysclkPll1R) && pllcfgr::kSrc.Get(Pll1Cfgr()) == pllcfgr::kSrcHse32);
}

bool Rcc::HsiFeedsSysclk() const {
  return SysclkUses(cfgr1::kSysclkHsi16) ||
         (SysclkUses(cfgr1::kSysclkPll1R) && pllcfgr::kSrc.Get(Pll1Cfgr()) == pllcfgr::kSrcHsi16);
}

uint32_t Rcc::PllInputHz() const {
  switch (pllcfgr::kSrc.Get(Pll1Cfgr())) {
    case pllcfgr::kSrcHsi16:
      return osc::kHsi16Hz;
    case pllcfgr::kSrcHse32:
      return hse_prescaler_ ? osc::kHse32Hz / 2 : osc::kHse32Hz;
    default:
      return 0;
  }
}

uint32_t Rcc::PllVcoHz() const {
  const uint64_t m = pllcfgr::kM.Get(Pll1Cfgr()) + 1;
  const uint64_t n = plldivr::kN.Get(Pll1Divr()) + 1;
  const uint64_t frac = (Pll1Cfgr() & pllcfgr::kFracEn) != 0
                            ? rcc::pll1fracr::kFracN.Get(Stored(rcc::kPll1Fracr))
                            : 0;
  return static_cast<uint32_t>(uint64_t{PllInputHz()} * (n * kFracDenominator + frac) /
                               (m * kFracDenominator));
}

uint32_t Rcc::SysclkHz() const {
  switch (sws_) {
    case cfgr1::kSysclkHse32:
      return hse_prescaler_ ? osc::kHse32Hz / 2 : osc::kHse32Hz;
    case cfgr1::kSysclkPll1R:
      return PllVcoHz() / (plldivr::kR.Get(Pll1Divr()) + 1);
    default:
      return osc::kHsi16Hz;
  }
}

uint32_t Rcc::HclkHz() const {
  return SysclkHz() / rcc::cfgr2::kDivisors[rcc::cfgr2::kHpre.Get(Stored(rcc::kCfgr2))];
}

uint32_t Rcc::Hclk5Hz() const {
  if (SysclkUses(cfgr1::kSysclkPll1R)) {
    return SysclkHz() / rcc::cfgr4::kHpre5Divisors[rcc::cfgr4::kHpre5.Get(Stored(rcc::kCfgr4))];
  }
  return (Stored(rcc::kCfgr4) & rcc::cfgr4::kHdiv5) != 0 ? SysclkHz() / 2 : SysclkHz();
}

uint32_t Rcc::Pclk2Hz() const {
  return HclkHz() / rcc::cfgr2::kDivisors[rcc::cfgr2::kPpre2.Get(Stored(rcc::kCfgr2))];
}

uint32_t Rcc::Pclk7Hz() const {
  return HclkHz() / rcc::cfgr2::kDivisors[rcc::cfgr3::kPpre7.Get(Stored(rcc::kCfgr3))];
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

Nanos Rcc::UartKernelHeldUntil(UartId uart) const {
  (void)UartKernelHz(uart);
  return kernel_clocks_[static_cast<size_t>(uart)].until;
}

// The kernel clock a UART gets now, and in `until` when it may change with no new state (the
// oscillator selected becoming ready); left alone when it cannot.
uint32_t Rcc::KernelHzNow(UartId uart, Nanos& until) const {
  const bool usart1 = uart == UartId::kUsart1;
  if (!GateOn(usart1 ? Gate::kUsart1 : Gate::kLpuart1)) {
    return 0;
  }
  const uint32_t selection = usart1 ? rcc::ccipr1::kUsart1Sel.Get(Stored(rcc::kCcipr1))
                                    : rcc::ccipr3::kLpuart1Sel.Get(Stored(rcc::kCcipr3));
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
  if (sw_ == sws_ || context_.failures.Has(FailPoint::kClockSwitchStuck)) {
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
  if (sw_ == cfgr1::kSysclkPll1R && (Pll1Cfgr() & pllcfgr::kREn) == 0) {
    context_.violation(
        "RCC: system clock switched to PLL1 R with its output not enabled (PLL1REN)");
    return;
  }
  sws_ = sw_;
  ClocksChanged();
}

// ----- registers

uint32_t Rcc::Pll1Cfgr() const { return Stored(rcc::kPll1Cfgr); }

uint32_t Rcc::Pll1Divr() const { return Stored(rcc::kPll1Divr); }

bool Rcc::BackupLocked() const { return !pwr_.BackupWritable(); }

uint32_t Rcc::Cr() const {
  const Nanos now = Now();
  return (hsi_.on ? cr::kHsiOn : 0U) | (hsi_kernel_on_ ? cr::kHsiKerOn : 0U) |
         (hsi_.Ready(now) ? cr::kHsiRdy : 0U) | (hse_.on ? cr::kHseOn : 0U) |
         (hse_.Ready(now) ? cr::kHseRdy : 0U) | (hse_prescaler_ ? cr::kHsePre : 0U) |
         (pll_on_ ? cr::kPll1On : 0U) | (Now() >= PllReadyAt() ? cr::kPll1Rdy : 0U);
}

uint32_t Rcc::Cfgr1() const { return cfgr1::kSw.Put(sw_) | cfgr1::kSws.Put(sws_); }

uint32_t Rcc::Bdcr1() const {
  return (lsi_.on ? bdcr1::kLsi1On : 0U) | (lsi_.Ready(Now()) ? bdcr1::kLsi1Rdy : 0U) |
         (lsi_prediv_ ? bdcr1::kLsi1PreDiv : 0U) | bdcr1::kRtcSel.Put(rtcsel_);
}

void Rcc::StartPll() {
  const uint32_t m = pllcfgr::kM.Get(Pll1Cfgr()) + 1;
  const uint32_t n = plldivr::kN.Get(Pll1Divr()) + 1;
  const uint32_t ref = PllInputHz() / m;
  const uint32_t rge = pllcfgr::kRge.Get(Pll1Cfgr());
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
    hse_.Start(context_.failures.Has(FailPoint::kHseNeverReady) ? kNever : now + kHseStartup);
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
  if (SysclkUses(cfgr1::kSysclkPll1R) &&
      cfgr4::kHpre5.Get(value) != cfgr4::kHpre5.Get(Stored(rcc::kCfgr4))) {
    context_.violation("RCC: HPRE5 changed while PLL1 clocks the system");
    return Access::kOk;
  }
  Stored(rcc::kCfgr4) = value;
  ClocksChanged();
  return Access::kOk;
}

template <uint32_t kOffset>
Access Rcc::WritePll(uint32_t value) {
  if (pll_on_) {
    context_.violation("RCC: PLL1 configuration written while PLL1 is on");
    return Access::kOk;
  }
  Stored(kOffset) = value;
  ++generation_;
  return Access::kOk;
}

Access Rcc::WriteBdcr1(uint32_t value) {
  const bool lsi = (value & bdcr1::kLsi1On) != 0;
  if (lsi && !lsi_.on) {
    lsi_.Start(context_.failures.Has(FailPoint::kLsiNeverReady) ? kNever : Now() + kLsiStartup);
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

}  // namespace emu
