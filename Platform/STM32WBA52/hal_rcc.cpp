// Power, oscillators, PLL1, system clock switch, bus dividers, kernel clock selections and bus
// clock gates, at register level.
//
// What the firmware sets up is provided: the crystal (HSE32) on and not divided, the LSI on and
// not divided, PLL1 from the crystal, all six clock types at once with the AHB and APB buses
// undivided and any AHB5 divider, the bus clocks as the UART kernel clocks and one RTC clock
// source. Every other setting is refused with HAL_ERROR rather than applied halfway. So the HSE
// prescaler (HSEPRE), the LSI divider and the AHB and APB prescalers keep their reset values, and
// HCLK, PCLK2 and PCLK7 are SYSCLK.
#include <bit>

#include "Platform/STM32WBA52/encodings.h"
#include "Platform/STM32WBA52/mmio.h"
#include "Platform/STM32WBA52/regs.h"
#include "Platform/STM32WBA52/vendor.h"

using namespace wba52;

namespace {

constexpr uint32_t kOscillatorTypes = RCC_OSCILLATORTYPE_HSE | RCC_OSCILLATORTYPE_LSI;
constexpr uint32_t kClockTypes = RCC_CLOCKTYPE_SYSCLK | RCC_CLOCKTYPE_HCLK | RCC_CLOCKTYPE_PCLK1 |
                                 RCC_CLOCKTYPE_PCLK2 | RCC_CLOCKTYPE_PCLK7 | RCC_CLOCKTYPE_HCLK5;
constexpr uint32_t kPeriphClocks = RCC_PERIPHCLK_USART1 | RCC_PERIPHCLK_LPUART1 | RCC_PERIPHCLK_RTC;

// The API's values are the register's own bits where a register bit exists.
static_assert(PWR_REGULATOR_VOLTAGE_SCALE1 == pwr::vosr::kVos);
static_assert(RCC_HSE_ON == rcc::cr::kHseOn && RCC_LSI_ON == rcc::bdcr1::kLsi1On);
static_assert(RCC_PLLSOURCE_HSE == rcc::pll1cfgr::kSrcHse32);
static_assert(RCC_SYSCLKSOURCE_PLLCLK == rcc::cfgr1::kSysclkPll1R &&
              RCC_SYSCLKSOURCE_HSE == rcc::cfgr1::kSysclkHse32 &&
              RCC_SYSCLKSOURCE_HSI == rcc::cfgr1::kSysclkHsi16);
static_assert(RCC_RTCCLKSOURCE_LSI == rcc::bdcr1::kRtcSel.Put(rcc::bdcr1::kRtcSelLsi));
static_assert(RCC_USART1CLKSOURCE_PCLK2 == rcc::kernel::kPclk &&
              RCC_LPUART1CLKSOURCE_PCLK7 == rcc::kernel::kPclk);

constexpr uint32_t Reg(uint32_t offset) { return rcc::kBase + offset; }

// The bus clock gates, by bit number: half the flash of a table of masks.
struct Gate {
  uint16_t offset;
  uint8_t bit;
};

constexpr Gate G(uint32_t offset, uint32_t mask) {
  return {static_cast<uint16_t>(offset), static_cast<uint8_t>(std::countr_zero(mask))};
}

constexpr Gate kGates[RCC_GATE_COUNT] = {
    G(rcc::kAhb4Enr, rcc::ahb4enr::kPwrEn),     G(rcc::kAhb2Enr, rcc::ahb2enr::kHsemEn),
    G(rcc::kAhb2Enr, rcc::ahb2enr::kGpioAEn),   G(rcc::kAhb2Enr, rcc::ahb2enr::kGpioBEn),
    G(rcc::kAhb2Enr, rcc::ahb2enr::kGpioCEn),   G(rcc::kApb2Enr, rcc::apb2enr::kUsart1En),
    G(rcc::kApb7Enr, rcc::apb7enr::kLpuart1En), G(rcc::kApb7Enr, rcc::apb7enr::kRtcApbEn),
};

// The ready flag of each system clock source (SW value 1 is reserved).
constexpr uint32_t kSourceReady[4] = {rcc::cr::kHsiRdy, 0, rcc::cr::kHseRdy, rcc::cr::kPll1Rdy};

uint32_t Rcc(uint32_t offset) { return mmio::Word(Reg(offset)); }

uint32_t SysclkSource() { return rcc::cfgr1::kSws.Get(Rcc(rcc::kCfgr1)); }

bool PllIsSysclk() { return SysclkSource() == rcc::cfgr1::kSysclkPll1R; }

// Sets an oscillator's enable bit and waits for its ready flag.
HAL_StatusTypeDef SwitchOn(uint32_t offset, uint32_t on_bit, uint32_t ready_bit,
                           uint32_t timeout_ms) {
  mmio::Word(Reg(offset)) |= on_bit;
  return WaitReady(Reg(offset), ready_bit, ready_bit, timeout_ms);
}

// PLL1 set-up in the documented order: PLL off and unlocked, then source, input range (its input
// here is 16 MHz: the 8-16 MHz range), M and the output enables, then the dividers and the
// fraction, the fraction latched by a rising PLL1FRACEN, and only then PLL1ON.
HAL_StatusTypeDef StartPll(const RCC_PLLInitTypeDef& pll) {
  const enc::PllRequest request{pll.PLLSource, HSE_VALUE, pll.PLLM, pll.PLLN,
                                pll.PLLP,      pll.PLLQ,  pll.PLLR, pll.PLLFractional};
  enc::PllFields fields{};
  if (!enc::EncodePll(request, &fields)) {
    return HAL_ERROR;
  }
  mmio::Word(Reg(rcc::kCr)) &= ~rcc::cr::kPll1On;
  const HAL_StatusTypeDef stopped = WaitReady(Reg(rcc::kCr), rcc::cr::kPll1Rdy, 0, kReadyTimeoutMs);
  if (stopped != HAL_OK) {
    return stopped;
  }
  mmio::Word(Reg(rcc::kPll1Cfgr)) = fields.cfgr & ~rcc::pll1cfgr::kFracEn;
  mmio::Word(Reg(rcc::kPll1Divr)) = fields.divr;
  mmio::Word(Reg(rcc::kPll1Fracr)) = fields.fracr;
  mmio::Word(Reg(rcc::kPll1Cfgr)) = fields.cfgr;
  return SwitchOn(rcc::kCr, rcc::cr::kPll1On, rcc::cr::kPll1Rdy, kReadyTimeoutMs);
}

// The new wait states must read back before the clock depends on them.
bool SetFlashLatency(uint32_t latency) {
  volatile uint32_t& acr = mmio::Word(flash::kBase + flash::kAcr);
  acr = (acr & ~flash::acr::kLatency.Mask()) | latency;
  return flash::acr::kLatency.Get(acr) == latency;
}

bool ValidDividers(const RCC_ClkInitTypeDef& clk) {
  static_assert(RCC_SYSCLK_DIV1 == 0 && RCC_HCLK_DIV1 == 0);
  return clk.ClockType == kClockTypes &&
         (clk.AHBCLKDivider | clk.APB1CLKDivider | clk.APB2CLKDivider | clk.APB7CLKDivider) == 0 &&
         rcc::cfgr4::kHpre5.Fits(clk.AHB5_PLL1_CLKDivider) && clk.AHB5_HSEHSI_CLKDivider <= 1;
}

// A source may only be selected once it runs: the switch would otherwise wait for it and take
// place whenever it starts.
bool SourceRunning(uint32_t source) {
  return rcc::cfgr1::kSw.Fits(source) && (Rcc(rcc::kCr) & kSourceReady[source]) != 0;
}

// AHB5 must never run above 32 MHz, so its dividers are set before the switch that would speed
// it up. HPRE5 must not change while the PLL clocks the system.
bool SetAhb5Dividers(const RCC_ClkInitTypeDef& clk) {
  const uint32_t wanted = rcc::cfgr4::kHpre5.Put(clk.AHB5_PLL1_CLKDivider) |
                          (clk.AHB5_HSEHSI_CLKDivider != 0 ? rcc::cfgr4::kHdiv5 : 0U);
  if (PllIsSysclk() && rcc::cfgr4::kHpre5.Get(Rcc(rcc::kCfgr4)) != clk.AHB5_PLL1_CLKDivider) {
    return false;
  }
  mmio::Word(Reg(rcc::kCfgr4)) = wanted;
  return true;
}

void SetField(uint32_t offset, uint32_t mask, uint32_t value) {
  volatile uint32_t& reg = mmio::Word(Reg(offset));
  reg = (reg & ~mask) | value;
}

// Opens or closes a bus clock gate. An enabled clock runs two bus cycles after the write; reading
// the register back waits them out. Kept out of line: one copy serves both API calls.
[[gnu::noinline]] void SetGate(RCC_GateTypeDef gate, bool on) {
  if (gate < RCC_GATE_COUNT) {
    volatile uint32_t& reg = mmio::Word(Reg(kGates[gate].offset));
    const uint32_t bit = Bit(kGates[gate].bit);
    reg = on ? reg | bit : reg & ~bit;
    (void)Rcc(kGates[gate].offset);
  }
}

// Selects the system clock source and waits for SWS to show it. The register description asks
// software to limit HCLK's incremental frequency step with HPRE, so a switch to a source more
// than twice as fast (16 MHz to PLL1's 64 MHz) runs it with HCLK divided by 2 first (16 MHz, 8,
// 32, then 64: no step above half the new clock, where one switch would add 48 MHz at once), and
// undivided once SWS shows it, read back so that the step has been taken before anything relies
// on the new clock.
HAL_StatusTypeDef SwitchSysclk(uint32_t source) {
  const bool step = SourceHz(source) / 2 > SysclkHz();
  if (step) {
    SetField(rcc::kCfgr2, rcc::cfgr2::kHpre.Mask(), rcc::cfgr2::kHpre.Put(rcc::cfgr2::kHpreDiv2));
  }
  SetField(rcc::kCfgr1, rcc::cfgr1::kSw.Mask(), source);
  const HAL_StatusTypeDef switched = WaitReady(Reg(rcc::kCfgr1), rcc::cfgr1::kSws.Mask(),
                                               rcc::cfgr1::kSws.Put(source), kReadyTimeoutMs);
  if (step) {
    SetField(rcc::kCfgr2, rcc::cfgr2::kHpre.Mask(), 0);
    (void)Rcc(rcc::kCfgr2);
  }
  return switched;
}

// The RTC clock, once selected, changes only through a reset of the backup domain, which is not
// provided: another source than the one running is refused.
HAL_StatusTypeDef SelectRtcClock(uint32_t selection) {
  namespace bd = rcc::bdcr1;
  EnableBackupAccess();
  const uint32_t running = Rcc(rcc::kBdcr1) & bd::kRtcSel.Mask();
  if ((selection & ~bd::kRtcSel.Mask()) != 0 || (running != 0 && running != selection)) {
    return HAL_ERROR;
  }
  SetField(rcc::kBdcr1, bd::kRtcSel.Mask(), selection);
  return HAL_OK;
}

}  // namespace

namespace wba52 {

uint32_t SysclkHz() { return SourceHz(SysclkSource()); }

uint32_t SourceHz(uint32_t source) {
  switch (source) {
    case rcc::cfgr1::kSysclkHse32:
      return HSE_VALUE;
    case rcc::cfgr1::kSysclkPll1R: {
      const uint32_t cfgr = Rcc(rcc::kPll1Cfgr);
      const uint32_t input_hz =
          rcc::pll1cfgr::kSrc.Get(cfgr) == rcc::pll1cfgr::kSrcHse32 ? HSE_VALUE : HSI_VALUE;
      return enc::PllROutputHz(input_hz, cfgr, Rcc(rcc::kPll1Divr), Rcc(rcc::kPll1Fracr));
    }
    default:
      return HSI_VALUE;
  }
}

bool GateEnabled(RCC_GateTypeDef gate) {
  return (Rcc(kGates[gate].offset) & Bit(kGates[gate].bit)) != 0;
}

void EnableBackupAccess() {
  mmio::Word(pwr::kBase + pwr::kDbpcr) |= pwr::dbpcr::kDbp;
  (void)mmio::Read(pwr::kBase, pwr::kDbpcr);  // the write reaches the backup domain first
}

}  // namespace wba52

extern "C" void HAL_RCC_GateEnable(RCC_GateTypeDef gate) { SetGate(gate, true); }

extern "C" void HAL_RCC_GateDisable(RCC_GateTypeDef gate) { SetGate(gate, false); }

// Range 1 must be reached (VOSRDY) before the clock may rise above 16 MHz. VOSRDY reads 1 at
// reset, for range 2, and nothing says how soon after a change of range it drops: a wait for it
// right after the write could pass on the old range's flag. So on a change the wait first sees
// the flag drop, for at most kVosDropPolls reads (a regulator that settles sooner than that never
// shows it low), and only then waits for it to rise.
extern "C" HAL_StatusTypeDef HAL_PWREx_ControlVoltageScaling(uint32_t VoltageScaling) {
  if ((VoltageScaling & ~pwr::vosr::kVos) != 0) {
    return HAL_ERROR;
  }
  volatile uint32_t& vosr = mmio::Word(pwr::kBase + pwr::kVosr);
  const uint32_t before = vosr;
  vosr = (before & ~pwr::vosr::kVos) | VoltageScaling;
  if ((before & pwr::vosr::kVos) != VoltageScaling) {
    for (uint32_t polls = 0; polls < kVosDropPolls && (vosr & pwr::vosr::kVosRdy) != 0; ++polls) {
    }
  }
  return WaitReady(pwr::kBase + pwr::kVosr, pwr::vosr::kVosRdy, pwr::vosr::kVosRdy,
                   kReadyTimeoutMs);
}

extern "C" HAL_StatusTypeDef HAL_RCC_OscConfig(const RCC_OscInitTypeDef* RCC_OscInitStruct) {
  if (RCC_OscInitStruct == nullptr) {
    return HAL_ERROR;
  }
  const RCC_OscInitTypeDef& osc = *RCC_OscInitStruct;
  const bool hse = (osc.OscillatorType & RCC_OSCILLATORTYPE_HSE) != 0;
  const bool lsi = (osc.OscillatorType & RCC_OSCILLATORTYPE_LSI) != 0;
  const bool pll = osc.PLL1.PLLState != RCC_PLL_NONE;
  // The PLL that clocks the system cannot be changed under it.
  if ((osc.OscillatorType & ~kOscillatorTypes) != 0 ||
      (hse && (osc.HSEState != RCC_HSE_ON || osc.HSEDiv != RCC_HSE_DIV1)) ||
      (lsi && (osc.LSIState != RCC_LSI_ON || osc.LSIDiv != RCC_LSI_DIV1)) ||
      (pll && (osc.PLL1.PLLState != RCC_PLL_ON || osc.PLL1.PLLSource != RCC_PLLSOURCE_HSE ||
               PllIsSysclk()))) {
    return HAL_ERROR;
  }
  HAL_StatusTypeDef status = HAL_OK;
  if (hse) {
    status = SwitchOn(rcc::kCr, rcc::cr::kHseOn, rcc::cr::kHseRdy, kCrystalTimeoutMs);
  }
  if (status == HAL_OK && lsi) {
    EnableBackupAccess();
    status = SwitchOn(rcc::kBdcr1, rcc::bdcr1::kLsi1On, rcc::bdcr1::kLsi1Rdy, kReadyTimeoutMs);
  }
  return status == HAL_OK && pll ? StartPll(osc.PLL1) : status;
}

// The documented order for a faster clock: voltage range first (HAL_PWREx_ControlVoltageScaling),
// then more flash wait states, then the switch; for a slower one the wait states drop after it.
extern "C" HAL_StatusTypeDef HAL_RCC_ClockConfig(const RCC_ClkInitTypeDef* RCC_ClkInitStruct,
                                                 uint32_t FLatency) {
  if (RCC_ClkInitStruct == nullptr || !flash::acr::kLatency.Fits(FLatency) ||
      !ValidDividers(*RCC_ClkInitStruct) || !SourceRunning(RCC_ClkInitStruct->SYSCLKSource)) {
    return HAL_ERROR;
  }
  const RCC_ClkInitTypeDef& clk = *RCC_ClkInitStruct;
  const uint32_t latency = flash::acr::kLatency.Get(mmio::Word(flash::kBase + flash::kAcr));
  if ((FLatency > latency && !SetFlashLatency(FLatency)) || !SetAhb5Dividers(clk)) {
    return HAL_ERROR;
  }
  const HAL_StatusTypeDef switched = SwitchSysclk(clk.SYSCLKSource);
  if (switched != HAL_OK) {
    return switched;
  }
  if (FLatency < latency && !SetFlashLatency(FLatency)) {
    return HAL_ERROR;
  }
  // The tick keeps its 1 ms period on the new core clock.
  return InitTick(SysclkHz()) ? HAL_OK : HAL_ERROR;
}

extern "C" HAL_StatusTypeDef HAL_RCCEx_PeriphCLKConfig(
    const RCC_PeriphCLKInitTypeDef* PeriphClkInit) {
  if (PeriphClkInit == nullptr) {
    return HAL_ERROR;
  }
  const RCC_PeriphCLKInitTypeDef& init = *PeriphClkInit;
  const uint32_t selection = init.PeriphClockSelection;
  // The bus clocks are the only UART kernel clocks provided.
  if ((selection & ~kPeriphClocks) != 0 ||
      ((selection & RCC_PERIPHCLK_USART1) != 0 &&
       init.Usart1ClockSelection != RCC_USART1CLKSOURCE_PCLK2) ||
      ((selection & RCC_PERIPHCLK_LPUART1) != 0 &&
       init.Lpuart1ClockSelection != RCC_LPUART1CLKSOURCE_PCLK7)) {
    return HAL_ERROR;
  }
  if ((selection & RCC_PERIPHCLK_USART1) != 0) {
    SetField(rcc::kCcipr1, rcc::ccipr1::kUsart1Sel.Mask(), RCC_USART1CLKSOURCE_PCLK2);
  }
  if ((selection & RCC_PERIPHCLK_LPUART1) != 0) {
    SetField(rcc::kCcipr3, rcc::ccipr3::kLpuart1Sel.Mask(), RCC_LPUART1CLKSOURCE_PCLK7);
  }
  return (selection & RCC_PERIPHCLK_RTC) != 0 ? SelectRtcClock(init.RTCClockSelection) : HAL_OK;
}
