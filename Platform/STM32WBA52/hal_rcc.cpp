// Power, oscillators, PLL1, system clock switch, bus dividers, kernel clock selections and bus
// clock gates, at register level.
#include "encodings.h"
#include "mmio.h"
#include "regs.h"
#include "vendor.h"

using namespace wba52;

namespace {

constexpr uint32_t kLseHz = 32768;
constexpr uint32_t kOscillatorTypes = RCC_OSCILLATORTYPE_HSE | RCC_OSCILLATORTYPE_HSI |
                                      RCC_OSCILLATORTYPE_LSE | RCC_OSCILLATORTYPE_LSI;
constexpr uint32_t kClockTypes = RCC_CLOCKTYPE_SYSCLK | RCC_CLOCKTYPE_HCLK | RCC_CLOCKTYPE_PCLK1 |
                                 RCC_CLOCKTYPE_PCLK2 | RCC_CLOCKTYPE_PCLK7 | RCC_CLOCKTYPE_HCLK5;
constexpr uint32_t kPeriphClocks = RCC_PERIPHCLK_USART1 | RCC_PERIPHCLK_LPUART1 | RCC_PERIPHCLK_RTC;

// The API's values are the register's own bits where a register bit exists.
static_assert(PWR_REGULATOR_VOLTAGE_SCALE1 == pwr::vosr::kVos);
static_assert(RCC_HSE_ON == rcc::cr::kHseOn && RCC_LSI_ON == rcc::bdcr1::kLsi1On);
static_assert(RCC_PLLSOURCE_HSE == rcc::pll1cfgr::kSrcHse32 &&
              RCC_PLLSOURCE_HSI == rcc::pll1cfgr::kSrcHsi16);
static_assert(RCC_SYSCLKSOURCE_PLLCLK == rcc::cfgr1::kSysclkPll1R &&
              RCC_SYSCLKSOURCE_HSE == rcc::cfgr1::kSysclkHse32 &&
              RCC_SYSCLKSOURCE_HSI == rcc::cfgr1::kSysclkHsi16);
static_assert(RCC_RTCCLKSOURCE_LSI == rcc::bdcr1::kRtcSel.Put(rcc::bdcr1::kRtcSelLsi));
static_assert(RCC_USART1CLKSOURCE_PCLK2 == rcc::kernel::kPclk &&
              RCC_LPUART1CLKSOURCE_PCLK7 == rcc::kernel::kPclk);

struct Gate {
  uint16_t offset;
  uint32_t bit;
};

constexpr Gate kGates[RCC_GATE_COUNT] = {
    {rcc::kAhb4Enr, rcc::ahb4enr::kPwrEn},     {rcc::kAhb2Enr, rcc::ahb2enr::kHsemEn},
    {rcc::kAhb2Enr, rcc::ahb2enr::kGpioAEn},   {rcc::kAhb2Enr, rcc::ahb2enr::kGpioBEn},
    {rcc::kAhb2Enr, rcc::ahb2enr::kGpioCEn},   {rcc::kApb2Enr, rcc::apb2enr::kUsart1En},
    {rcc::kApb7Enr, rcc::apb7enr::kLpuart1En}, {rcc::kApb7Enr, rcc::apb7enr::kRtcApbEn},
};

uint32_t Rcc(uint32_t offset) { return mmio::Read(rcc::kBase, offset); }

uint32_t SysclkSource() { return rcc::cfgr1::kSws.Get(Rcc(rcc::kCfgr1)); }

uint32_t PllInputHz(uint32_t source) {
  if (source == rcc::pll1cfgr::kSrcHse32) {
    return HseHz();
  }
  return source == rcc::pll1cfgr::kSrcHsi16 ? HSI_VALUE : 0U;
}

uint32_t PllSource() { return rcc::pll1cfgr::kSrc.Get(Rcc(rcc::kPll1Cfgr)); }

bool PllIsSysclk() { return SysclkSource() == rcc::cfgr1::kSysclkPll1R; }

bool PllRunsOn(uint32_t source) {
  return (Rcc(rcc::kCr) & rcc::cr::kPll1On) != 0 && PllSource() == source;
}

// Switches an oscillator on or off through its enable bit and waits for its ready flag.
HAL_StatusTypeDef Switch(uint32_t offset, uint32_t on_bit, uint32_t ready_bit, bool on,
                         uint32_t timeout_ms) {
  if (on) {
    mmio::Set(rcc::kBase, offset, on_bit);
  } else {
    mmio::Clear(rcc::kBase, offset, on_bit);
  }
  return WaitBits(rcc::kBase, offset, ready_bit, on, timeout_ms) ? HAL_OK : HAL_TIMEOUT;
}

HAL_StatusTypeDef ConfigureHse(uint32_t state, uint32_t divider) {
  if ((state & ~rcc::cr::kHseOn) != 0 || (divider & ~rcc::cr::kHsePre) != 0) {
    return HAL_ERROR;
  }
  const uint32_t cr = Rcc(rcc::kCr);
  const bool in_use = SysclkSource() == rcc::cfgr1::kSysclkHse32 ||
                      (PllIsSysclk() && PllSource() == rcc::pll1cfgr::kSrcHse32);
  if (in_use) {
    // The running system clock cannot be switched off or re-divided under itself.
    return state != 0 && (cr & rcc::cr::kHsePre) == divider ? HAL_OK : HAL_ERROR;
  }
  if (state == 0 && PllRunsOn(rcc::pll1cfgr::kSrcHse32)) {
    return HAL_ERROR;
  }
  mmio::Modify(rcc::kBase, rcc::kCr, rcc::cr::kHsePre, divider);
  return Switch(rcc::kCr, rcc::cr::kHseOn, rcc::cr::kHseRdy, state != 0, kCrystalTimeoutMs);
}

// Trimming the HSI16 is not provided: only its on/off state, with the factory calibration.
HAL_StatusTypeDef ConfigureHsi(uint32_t state, uint32_t calibration) {
  if ((state & ~rcc::cr::kHsiOn) != 0 || calibration != 0) {
    return HAL_ERROR;
  }
  const bool in_use =
      SysclkSource() == rcc::cfgr1::kSysclkHsi16 || PllRunsOn(rcc::pll1cfgr::kSrcHsi16);
  if (state == 0 && in_use) {
    return HAL_ERROR;
  }
  return Switch(rcc::kCr, rcc::cr::kHsiOn, rcc::cr::kHsiRdy, state != 0, kReadyTimeoutMs);
}

// Only switching the LSE off is provided; its drive level would have to be chosen to switch it on.
HAL_StatusTypeDef ConfigureLse(uint32_t state) {
  if (state != RCC_LSE_OFF) {
    return HAL_ERROR;
  }
  EnableBackupAccess();
  return Switch(rcc::kBdcr1, rcc::bdcr1::kLseOn, rcc::bdcr1::kLseRdy, false, kCrystalTimeoutMs);
}

HAL_StatusTypeDef ConfigureLsi(uint32_t state, uint32_t divider) {
  namespace bd = rcc::bdcr1;
  if ((state & ~bd::kLsi1On) != 0 || (divider & ~bd::kLsi1PreDiv) != 0) {
    return HAL_ERROR;
  }
  EnableBackupAccess();
  const bool rtc_clock = bd::kRtcSel.Get(Rcc(rcc::kBdcr1)) == bd::kRtcSelLsi;
  if ((Rcc(rcc::kBdcr1) & bd::kLsi1PreDiv) != divider) {
    // The divider can change only while the LSI is off, which the RTC running on it prevents.
    if (rtc_clock) {
      return HAL_ERROR;
    }
    const HAL_StatusTypeDef off =
        Switch(rcc::kBdcr1, bd::kLsi1On, bd::kLsi1Rdy, false, kReadyTimeoutMs);
    if (off != HAL_OK) {
      return off;
    }
    mmio::Modify(rcc::kBase, rcc::kBdcr1, bd::kLsi1PreDiv, divider);
  }
  if (state == 0 && rtc_clock) {
    // LSI1RDY stays set while the RTC uses the oscillator, so there is nothing to wait for.
    mmio::Clear(rcc::kBase, rcc::kBdcr1, bd::kLsi1On);
    return HAL_OK;
  }
  return Switch(rcc::kBdcr1, bd::kLsi1On, bd::kLsi1Rdy, state != 0, kReadyTimeoutMs);
}

HAL_StatusTypeDef StopPll() {
  const HAL_StatusTypeDef stopped =
      Switch(rcc::kCr, rcc::cr::kPll1On, rcc::cr::kPll1Rdy, false, kReadyTimeoutMs);
  // With no PLL1 output in use the source must be "none" to save power.
  mmio::Write(rcc::kBase, rcc::kPll1Cfgr, 0);
  return stopped;
}

// PLL1 set-up in the documented order: PLL off and unlocked, then source, input range (its input
// here is 16 MHz: the 8-16 MHz range), M and the output enables, then the dividers and the
// fraction, the fraction latched by a rising PLL1FRACEN, and only then PLL1ON.
HAL_StatusTypeDef StartPll(const RCC_PLLInitTypeDef& pll) {
  const uint32_t ready_bit =
      pll.PLLSource == RCC_PLLSOURCE_HSE ? rcc::cr::kHseRdy : rcc::cr::kHsiRdy;
  if ((Rcc(rcc::kCr) & ready_bit) == 0) {
    return HAL_ERROR;
  }
  const enc::PllRequest request{
      pll.PLLSource, PllInputHz(pll.PLLSource), pll.PLLM, pll.PLLN, pll.PLLP, pll.PLLQ,
      pll.PLLR,      pll.PLLFractional};
  enc::PllFields fields{};
  if (!enc::EncodePll(request, &fields)) {
    return HAL_ERROR;
  }
  const HAL_StatusTypeDef stopped = StopPll();
  if (stopped != HAL_OK) {
    return stopped;
  }
  mmio::Write(rcc::kBase, rcc::kPll1Cfgr, fields.cfgr & ~rcc::pll1cfgr::kFracEn);
  mmio::Write(rcc::kBase, rcc::kPll1Divr, fields.divr);
  mmio::Write(rcc::kBase, rcc::kPll1Fracr, fields.fracr);
  mmio::Write(rcc::kBase, rcc::kPll1Cfgr, fields.cfgr);
  return Switch(rcc::kCr, rcc::cr::kPll1On, rcc::cr::kPll1Rdy, true, kReadyTimeoutMs);
}

HAL_StatusTypeDef ConfigurePll(const RCC_PLLInitTypeDef& pll) {
  if (pll.PLLState == RCC_PLL_NONE) {
    return HAL_OK;
  }
  // The PLL that clocks the system cannot be changed under it.
  if (PllIsSysclk() || (pll.PLLState != RCC_PLL_ON && pll.PLLState != RCC_PLL_OFF)) {
    return HAL_ERROR;
  }
  if (pll.PLLState == RCC_PLL_OFF) {
    return StopPll();
  }
  if (pll.PLLSource != RCC_PLLSOURCE_HSE && pll.PLLSource != RCC_PLLSOURCE_HSI) {
    return HAL_ERROR;
  }
  return StartPll(pll);
}

uint32_t FlashLatency() { return flash::acr::kLatency.Get(mmio::Read(flash::kBase, flash::kAcr)); }

// The new wait states must read back before the clock depends on them.
bool SetFlashLatency(uint32_t latency) {
  mmio::Modify(flash::kBase, flash::kAcr, flash::acr::kLatency.Mask(),
               flash::acr::kLatency.Put(latency));
  return FlashLatency() == latency;
}

uint32_t SourceReadyBit(uint32_t source) {
  switch (source) {
    case RCC_SYSCLKSOURCE_HSI:
      return rcc::cr::kHsiRdy;
    case RCC_SYSCLKSOURCE_HSE:
      return rcc::cr::kHseRdy;
    case RCC_SYSCLKSOURCE_PLLCLK:
      return rcc::cr::kPll1Rdy;
    default:
      return 0;
  }
}

HAL_StatusTypeDef SwitchSysclk(uint32_t source) {
  const uint32_t ready_bit = SourceReadyBit(source);
  if (ready_bit == 0 || (Rcc(rcc::kCr) & ready_bit) == 0) {
    return HAL_ERROR;
  }
  mmio::Modify(rcc::kBase, rcc::kCfgr1, rcc::cfgr1::kSw.Mask(), rcc::cfgr1::kSw.Put(source));
  const uint32_t start = HAL_GetTick();
  while (SysclkSource() != source) {
    if (HAL_GetTick() - start > kReadyTimeoutMs) {
      return HAL_TIMEOUT;
    }
  }
  return HAL_OK;
}

bool ValidDividers(const RCC_ClkInitTypeDef& clk) {
  return (clk.ClockType & ~kClockTypes) == 0 && rcc::cfgr2::kHpre.Fits(clk.AHBCLKDivider) &&
         rcc::cfgr2::kPpre1.Fits(clk.APB1CLKDivider) &&
         rcc::cfgr2::kPpre2.Fits(clk.APB2CLKDivider) &&
         rcc::cfgr3::kPpre7.Fits(clk.APB7CLKDivider) &&
         rcc::cfgr4::kHpre5.Fits(clk.AHB5_PLL1_CLKDivider) && clk.AHB5_HSEHSI_CLKDivider <= 1;
}

// AHB5 must never run above 32 MHz, so its dividers are set before the switch that would speed
// it up. HPRE5 must not change while the PLL clocks the system.
HAL_StatusTypeDef SetAhb5Dividers(const RCC_ClkInitTypeDef& clk) {
  const uint32_t cfgr4 = Rcc(rcc::kCfgr4);
  const uint32_t wanted = rcc::cfgr4::kHpre5.Put(clk.AHB5_PLL1_CLKDivider) |
                          (clk.AHB5_HSEHSI_CLKDivider != 0 ? rcc::cfgr4::kHdiv5 : 0U);
  if (PllIsSysclk() && rcc::cfgr4::kHpre5.Get(cfgr4) != clk.AHB5_PLL1_CLKDivider) {
    return HAL_ERROR;
  }
  mmio::Write(rcc::kBase, rcc::kCfgr4, wanted);
  return HAL_OK;
}

void SetDivider(uint32_t offset, Field field, uint32_t value) {
  mmio::Modify(rcc::kBase, offset, field.Mask(), field.Put(value));
}

HAL_StatusTypeDef SelectRtcClock(uint32_t selection) {
  namespace bd = rcc::bdcr1;
  if ((selection & ~bd::kRtcSel.Mask()) != 0) {
    return HAL_ERROR;
  }
  EnableBackupAccess();
  const uint32_t bdcr = Rcc(rcc::kBdcr1);
  if (bd::kRtcSel.Get(bdcr) != bd::kRtcSelNone && (bdcr & bd::kRtcSel.Mask()) != selection) {
    // Once selected, the RTC clock changes only through a reset of the backup domain, which
    // clears the LSI settings too: they are put back.
    const uint32_t lsi = bdcr & (bd::kLsi1On | bd::kLsi1PreDiv);
    mmio::Set(rcc::kBase, rcc::kBdcr1, bd::kBdRst);
    mmio::Clear(rcc::kBase, rcc::kBdcr1, bd::kBdRst);
    mmio::Set(rcc::kBase, rcc::kBdcr1, lsi);
    if ((lsi & bd::kLsi1On) != 0 &&
        !WaitBits(rcc::kBase, rcc::kBdcr1, bd::kLsi1Rdy, true, kReadyTimeoutMs)) {
      return HAL_TIMEOUT;
    }
  }
  mmio::Modify(rcc::kBase, rcc::kBdcr1, bd::kRtcSel.Mask(), selection);
  return HAL_OK;
}

}  // namespace

namespace wba52 {

uint32_t HseHz() { return (Rcc(rcc::kCr) & rcc::cr::kHsePre) != 0 ? HSE_VALUE / 2 : HSE_VALUE; }

uint32_t SysclkHz() {
  switch (SysclkSource()) {
    case rcc::cfgr1::kSysclkHse32:
      return HseHz();
    case rcc::cfgr1::kSysclkPll1R:
      return enc::PllROutputHz(PllInputHz(PllSource()), Rcc(rcc::kPll1Cfgr), Rcc(rcc::kPll1Divr),
                               Rcc(rcc::kPll1Fracr));
    default:
      return HSI_VALUE;
  }
}

uint32_t HclkHz() { return SysclkHz() / enc::BusDivisor(rcc::cfgr2::kHpre.Get(Rcc(rcc::kCfgr2))); }

uint32_t Pclk2Hz() { return HclkHz() / enc::BusDivisor(rcc::cfgr2::kPpre2.Get(Rcc(rcc::kCfgr2))); }

uint32_t Pclk7Hz() { return HclkHz() / enc::BusDivisor(rcc::cfgr3::kPpre7.Get(Rcc(rcc::kCfgr3))); }

bool GateEnabled(RCC_GateTypeDef gate) {
  return gate < RCC_GATE_COUNT && (Rcc(kGates[gate].offset) & kGates[gate].bit) != 0;
}

uint32_t UartKernelHz(bool lpuart) {
  const uint32_t selection = lpuart ? rcc::ccipr3::kLpuart1Sel.Get(Rcc(rcc::kCcipr3))
                                    : rcc::ccipr1::kUsart1Sel.Get(Rcc(rcc::kCcipr1));
  switch (selection) {
    case rcc::kernel::kSysclk:
      return SysclkHz();
    case rcc::kernel::kHsi16:
      return HSI_VALUE;
    case rcc::kernel::kLse:
      return kLseHz;
    default:
      return lpuart ? Pclk7Hz() : Pclk2Hz();
  }
}

void EnableBackupAccess() {
  mmio::Set(pwr::kBase, pwr::kDbpcr, pwr::dbpcr::kDbp);
  (void)mmio::Read(pwr::kBase, pwr::kDbpcr);  // the write reaches the backup domain first
}

}  // namespace wba52

extern "C" void HAL_RCC_GateEnable(RCC_GateTypeDef gate) {
  if (gate < RCC_GATE_COUNT) {
    mmio::Set(rcc::kBase, kGates[gate].offset, kGates[gate].bit);
    // The clock runs two bus cycles after the write; reading the register back waits them out.
    (void)Rcc(kGates[gate].offset);
  }
}

extern "C" void HAL_RCC_GateDisable(RCC_GateTypeDef gate) {
  if (gate < RCC_GATE_COUNT) {
    mmio::Clear(rcc::kBase, kGates[gate].offset, kGates[gate].bit);
  }
}

// Range 1 must be reached (VOSRDY) before the clock may rise above 16 MHz.
extern "C" HAL_StatusTypeDef HAL_PWREx_ControlVoltageScaling(uint32_t VoltageScaling) {
  if ((VoltageScaling & ~pwr::vosr::kVos) != 0) {
    return HAL_ERROR;
  }
  mmio::Modify(pwr::kBase, pwr::kVosr, pwr::vosr::kVos, VoltageScaling);
  return WaitBits(pwr::kBase, pwr::kVosr, pwr::vosr::kVosRdy, true, kReadyTimeoutMs) ? HAL_OK
                                                                                     : HAL_TIMEOUT;
}

extern "C" HAL_StatusTypeDef HAL_RCC_OscConfig(const RCC_OscInitTypeDef* RCC_OscInitStruct) {
  if (RCC_OscInitStruct == nullptr ||
      (RCC_OscInitStruct->OscillatorType & ~kOscillatorTypes) != 0) {
    return HAL_ERROR;
  }
  const RCC_OscInitTypeDef& osc = *RCC_OscInitStruct;
  HAL_StatusTypeDef status = HAL_OK;
  if ((osc.OscillatorType & RCC_OSCILLATORTYPE_HSE) != 0) {
    status = ConfigureHse(osc.HSEState, osc.HSEDiv);
  }
  if (status == HAL_OK && (osc.OscillatorType & RCC_OSCILLATORTYPE_HSI) != 0) {
    status = ConfigureHsi(osc.HSIState, osc.HSICalibrationValue);
  }
  if (status == HAL_OK && (osc.OscillatorType & RCC_OSCILLATORTYPE_LSE) != 0) {
    status = ConfigureLse(osc.LSEState);
  }
  if (status == HAL_OK && (osc.OscillatorType & RCC_OSCILLATORTYPE_LSI) != 0) {
    status = ConfigureLsi(osc.LSIState, osc.LSIDiv);
  }
  return status == HAL_OK ? ConfigurePll(osc.PLL1) : status;
}

// The documented order for a faster clock: voltage range first (HAL_PWREx_ControlVoltageScaling),
// then more flash wait states, then the switch; for a slower one the wait states drop after it.
extern "C" HAL_StatusTypeDef HAL_RCC_ClockConfig(const RCC_ClkInitTypeDef* RCC_ClkInitStruct,
                                                 uint32_t FLatency) {
  if (RCC_ClkInitStruct == nullptr || !flash::acr::kLatency.Fits(FLatency) ||
      !ValidDividers(*RCC_ClkInitStruct)) {
    return HAL_ERROR;
  }
  const RCC_ClkInitTypeDef& clk = *RCC_ClkInitStruct;
  if (FLatency > FlashLatency() && !SetFlashLatency(FLatency)) {
    return HAL_ERROR;
  }
  if ((clk.ClockType & RCC_CLOCKTYPE_HCLK5) != 0) {
    const HAL_StatusTypeDef ahb5 = SetAhb5Dividers(clk);
    if (ahb5 != HAL_OK) {
      return ahb5;
    }
  }
  if ((clk.ClockType & RCC_CLOCKTYPE_HCLK) != 0) {
    SetDivider(rcc::kCfgr2, rcc::cfgr2::kHpre, clk.AHBCLKDivider);
  }
  if ((clk.ClockType & RCC_CLOCKTYPE_SYSCLK) != 0) {
    const HAL_StatusTypeDef switched = SwitchSysclk(clk.SYSCLKSource);
    if (switched != HAL_OK) {
      return switched;
    }
  }
  if ((clk.ClockType & RCC_CLOCKTYPE_PCLK1) != 0) {
    SetDivider(rcc::kCfgr2, rcc::cfgr2::kPpre1, clk.APB1CLKDivider);
  }
  if ((clk.ClockType & RCC_CLOCKTYPE_PCLK2) != 0) {
    SetDivider(rcc::kCfgr2, rcc::cfgr2::kPpre2, clk.APB2CLKDivider);
  }
  if ((clk.ClockType & RCC_CLOCKTYPE_PCLK7) != 0) {
    SetDivider(rcc::kCfgr3, rcc::cfgr3::kPpre7, clk.APB7CLKDivider);
  }
  if (FLatency < FlashLatency() && !SetFlashLatency(FLatency)) {
    return HAL_ERROR;
  }
  // The tick keeps its 1 ms period on the new core clock.
  return InitTick(HclkHz()) ? HAL_OK : HAL_ERROR;
}

extern "C" HAL_StatusTypeDef HAL_RCCEx_PeriphCLKConfig(
    const RCC_PeriphCLKInitTypeDef* PeriphClkInit) {
  if (PeriphClkInit == nullptr || (PeriphClkInit->PeriphClockSelection & ~kPeriphClocks) != 0) {
    return HAL_ERROR;
  }
  const RCC_PeriphCLKInitTypeDef& init = *PeriphClkInit;
  const uint32_t selection = init.PeriphClockSelection;
  if (((selection & RCC_PERIPHCLK_USART1) != 0 &&
       !rcc::ccipr1::kUsart1Sel.Fits(init.Usart1ClockSelection)) ||
      ((selection & RCC_PERIPHCLK_LPUART1) != 0 &&
       !rcc::ccipr3::kLpuart1Sel.Fits(init.Lpuart1ClockSelection))) {
    return HAL_ERROR;
  }
  if ((selection & RCC_PERIPHCLK_USART1) != 0) {
    SetDivider(rcc::kCcipr1, rcc::ccipr1::kUsart1Sel, init.Usart1ClockSelection);
  }
  if ((selection & RCC_PERIPHCLK_LPUART1) != 0) {
    SetDivider(rcc::kCcipr3, rcc::ccipr3::kLpuart1Sel, init.Lpuart1ClockSelection);
  }
  return (selection & RCC_PERIPHCLK_RTC) != 0 ? SelectRtcClock(init.RTCClockSelection) : HAL_OK;
}
