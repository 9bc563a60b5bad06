// Power, clock tree, RTC, instruction cache and semaphore vendor calls on the HAL-level board.
#include "Platform/Sim/mcu.h"

using sim::Failable;
using sim::mcu;

namespace {

// The vendor's oscillator set-up waits on the tick until the crystal oscillator, the LSI and the
// PLL report ready; on this board that takes about a millisecond.
constexpr sim::Nanos kOscillatorStartup = sim::kMillisecond;

// AHB5 divider field: 0 leaves the clock undivided, 4 halves it.
bool Ahb5Divisor(uint32_t field, uint32_t* out) {
  if (field == RCC_SYSCLK_PLL1_DIV1) {
    *out = 1;
    return true;
  }
  if (field == RCC_SYSCLK_PLL1_DIV2) {
    *out = 2;
    return true;
  }
  return false;
}

}  // namespace

extern "C" void HAL_RCC_GateEnable(RCC_GateTypeDef gate) {
  mcu().Record("HAL_RCC_GateEnable", gate);
  mcu().clocks.gates.at(gate) = true;
}

extern "C" void HAL_RCC_GateDisable(RCC_GateTypeDef gate) {
  mcu().Record("HAL_RCC_GateDisable", gate);
  mcu().clocks.gates.at(gate) = false;
}

extern "C" HAL_StatusTypeDef HAL_PWREx_ControlVoltageScaling(uint32_t VoltageScaling) {
  if (mcu().CallFails(Failable::HAL_PWREx_ControlVoltageScaling, VoltageScaling)) {
    return HAL_ERROR;
  }
  mcu().clocks.voltage_scaling = VoltageScaling;
  return HAL_OK;
}

extern "C" HAL_StatusTypeDef HAL_RCC_OscConfig(const RCC_OscInitTypeDef* osc) {
  if (mcu().CallFails(Failable::HAL_RCC_OscConfig, osc->OscillatorType)) {
    return HAL_ERROR;
  }
  auto& clocks = mcu().clocks;
  clocks.osc = *osc;
  if ((osc->OscillatorType & RCC_OSCILLATORTYPE_HSE) != 0) {
    clocks.hse_on = osc->HSEState == RCC_HSE_ON;
  }
  if ((osc->OscillatorType & RCC_OSCILLATORTYPE_LSI) != 0) {
    clocks.lsi_on = osc->LSIState == RCC_LSI_ON;
  }
  if (osc->PLL1.PLLState == RCC_PLL_ON) {
    const uint32_t input = osc->PLL1.PLLSource == RCC_PLLSOURCE_HSE   ? HSE_VALUE
                           : osc->PLL1.PLLSource == RCC_PLLSOURCE_HSI ? HSI_VALUE
                                                                      : 0;
    const bool source_on = osc->PLL1.PLLSource == RCC_PLLSOURCE_HSI || clocks.hse_on;
    if (input == 0 || !source_on || osc->PLL1.PLLM == 0 || osc->PLL1.PLLR == 0) {
      return HAL_ERROR;
    }
    clocks.pll_on = true;
    clocks.pll_r = static_cast<uint32_t>(static_cast<uint64_t>(input) / osc->PLL1.PLLM *
                                         osc->PLL1.PLLN / osc->PLL1.PLLR);
  }
  mcu().Spend(kOscillatorStartup);
  return HAL_OK;
}

extern "C" HAL_StatusTypeDef HAL_RCC_ClockConfig(const RCC_ClkInitTypeDef* clk, uint32_t FLatency) {
  if (mcu().CallFails(Failable::HAL_RCC_ClockConfig, clk->ClockType, clk->SYSCLKSource, FLatency)) {
    return HAL_ERROR;
  }
  auto& clocks = mcu().clocks;
  uint32_t sysclk = clocks.sysclk;
  if ((clk->ClockType & RCC_CLOCKTYPE_SYSCLK) != 0) {
    if (clk->SYSCLKSource == RCC_SYSCLKSOURCE_PLLCLK) {
      if (!clocks.pll_on) {
        return HAL_ERROR;
      }
      sysclk = clocks.pll_r;
    } else if (clk->SYSCLKSource == RCC_SYSCLKSOURCE_HSE) {
      if (!clocks.hse_on) {
        return HAL_ERROR;
      }
      sysclk = HSE_VALUE;
    } else {
      sysclk = HSI_VALUE;
    }
  }
  uint32_t ahb5_div = 1;
  if (!Ahb5Divisor(clk->AHB5_PLL1_CLKDivider, &ahb5_div)) {
    return HAL_ERROR;
  }
  // The bus dividers this board uses are all "not divided".
  clocks.clk = *clk;
  clocks.flash_latency = FLatency;
  clocks.sysclk = sysclk;
  clocks.hclk = sysclk;
  clocks.pclk1 = sysclk;
  clocks.pclk2 = sysclk;
  clocks.pclk7 = sysclk;
  clocks.hclk5 = sysclk / ahb5_div;
  // The tick is re-timed for the new core clock: still one count per millisecond.
  mcu().ConfigureSysTick(clocks.hclk);
  return HAL_OK;
}

extern "C" HAL_StatusTypeDef HAL_RCCEx_PeriphCLKConfig(const RCC_PeriphCLKInitTypeDef* init) {
  if (mcu().CallFails(Failable::HAL_RCCEx_PeriphCLKConfig, init->PeriphClockSelection)) {
    return HAL_ERROR;
  }
  mcu().clocks.periph.push_back(*init);
  return HAL_OK;
}

extern "C" HAL_StatusTypeDef HAL_RTC_Init(RTC_HandleTypeDef* hrtc) {
  if (mcu().CallFails(Failable::HAL_RTC_Init)) {
    return HAL_ERROR;
  }
  if (hrtc == nullptr || hrtc->Instance != RTC) {
    return HAL_ERROR;
  }
  if (hrtc->State == HAL_RTC_STATE_RESET) {
    HAL_RTC_MspInit(hrtc);
  }
  mcu().rtc.initialised = true;
  mcu().rtc.init = hrtc->Init;
  hrtc->State = HAL_RTC_STATE_READY;
  return HAL_OK;
}

extern "C" HAL_StatusTypeDef HAL_RTCEx_PrivilegeModeSet(RTC_HandleTypeDef* hrtc,
                                                        const RTC_PrivilegeStateTypeDef* state) {
  if (mcu().CallFails(Failable::HAL_RTCEx_PrivilegeModeSet)) {
    return HAL_ERROR;
  }
  if (hrtc == nullptr || state == nullptr) {
    return HAL_ERROR;
  }
  mcu().rtc.privilege = *state;
  mcu().rtc.privilege_set = true;
  return HAL_OK;
}

extern "C" HAL_StatusTypeDef HAL_RTCEx_SetWakeUpTimer(RTC_HandleTypeDef* hrtc,
                                                      uint32_t WakeUpCounter,
                                                      uint32_t WakeUpClock) {
  if (mcu().CallFails(Failable::HAL_RTCEx_SetWakeUpTimer, WakeUpCounter, WakeUpClock)) {
    return HAL_ERROR;
  }
  if (hrtc == nullptr || hrtc->State != HAL_RTC_STATE_READY) {
    return HAL_ERROR;
  }
  mcu().rtc.wakeup_running = true;
  mcu().rtc.wakeup_counter = WakeUpCounter;
  mcu().rtc.wakeup_clock = WakeUpClock;
  return HAL_OK;
}

// The associativity can only change while the cache is off.
extern "C" HAL_StatusTypeDef HAL_ICACHE_ConfigAssociativityMode(uint32_t AssociativityMode) {
  if (mcu().CallFails(Failable::HAL_ICACHE_ConfigAssociativityMode, AssociativityMode)) {
    return HAL_ERROR;
  }
  if (mcu().icache.enabled) {
    return HAL_ERROR;
  }
  mcu().icache.associativity = AssociativityMode;
  return HAL_OK;
}

extern "C" HAL_StatusTypeDef HAL_ICACHE_Enable(void) {
  if (mcu().CallFails(Failable::HAL_ICACHE_Enable)) {
    return HAL_ERROR;
  }
  mcu().icache.enabled = true;
  return HAL_OK;
}

// No semaphore is ever taken, so there is never a free notification to pass on.
extern "C" void HAL_HSEM_IRQHandler(void) { mcu().Record("HAL_HSEM_IRQHandler"); }
