// RCC [regs.h rcc]: the oscillators, PLL1, the system clock switch, the bus dividers, the bus
// clock gates and the kernel clock selections, with the clocks they give the other models.
//
// Every ready flag follows its enable after the time the oscillator or the PLL takes (the model's
// figures below, of the order the chip's own are: the crystal is the slowest); PLL1 locks only on
// a running source. The system clock changes when SWS follows SW, a moment after the selected
// source is ready, and every change of HCLK reaches the core. The model checks what the firmware
// asks of it rather than trusting it: a PLL1 set up outside its input range, VCO range or input
// range field (PLL1RGE), a PLL configuration written while PLL1 runs, a reserved SW value, a
// system clock above what the regulator's range, the flash wait states or the 32 MHz limit of
// AHB5 allow, end the run. Enable bits of a clock that the system runs on cannot be cleared (as
// on the chip, the write leaves them set). The backup-domain register (BDCR1) takes writes only
// while PWR DBP is set, and RTCSEL only its first non-zero value.
#ifndef EMU_RCC_H
#define EMU_RCC_H

#include <array>
#include <functional>
#include <vector>

#include "Emulator/cpu/register_file.h"
#include "Emulator/wba52/flash_interface.h"
#include "Emulator/wba52/model_context.h"
#include "Emulator/wba52/pwr.h"

namespace emu {

class Rcc : public RegisterFile<Rcc> {
 public:
  // The bus clock gates of the modelled peripherals.
  enum class Gate : uint8_t {
    kGpioA,
    kGpioB,
    kGpioC,
    kGpioH,
    kHsem,
    kPwr,
    kUsart1,
    kLpuart1,
    kRtc
  };

  static constexpr Nanos kHsiStartup = 4 * kMicrosecond;
  static constexpr Nanos kHseStartup = 2 * kMillisecond;
  static constexpr Nanos kLsiStartup = 250 * kMicrosecond;
  static constexpr Nanos kPllLock = 50 * kMicrosecond;
  static constexpr Nanos kSwitchTime = 100;  // a few cycles of both clocks

  Rcc(const ModelContext& context, const Pwr& pwr, const FlashInterface& flash);
  void Reset();

  bool GateOn(Gate gate) const;
  // "APB2ENR.USART1EN", for messages.
  static std::string GateName(Gate gate);

  uint32_t SysclkHz() const;
  uint32_t HclkHz() const;
  uint32_t Hclk5Hz() const;
  uint32_t Pclk2Hz() const;
  uint32_t Pclk7Hz() const;
  // The kernel clock a UART gets now; 0 when it has none (gate closed, source not running).
  uint32_t UartKernelHz(UartId uart) const;
  // Until when that clock stays as it is with no write and no event: kNever, or the moment the
  // oscillator it waits for becomes ready.
  Nanos UartKernelHeldUntil(UartId uart) const;
  // The RTC's clock; 0 when RTCSEL selects none or a source that does not run.
  uint32_t RtcClockHz() const;

  // Called after every change that may change a clock the other models use.
  void OnClockChange(std::function<void()> fn) { listeners_.push_back(std::move(fn)); }
  // Checks the system clock against the regulator, the flash wait states and the AHB5 limit;
  // PWR and FLASH call it when they change.
  void CheckOperatingPoint();

 private:
  static std::span<const Row> Rows();
  struct Oscillator {
    bool on = false;
    Nanos ready_at = kNever;
    void Start(Nanos at) { on = true, ready_at = at; }
    void Stop() { on = false, ready_at = kNever; }
    bool Ready(Nanos now) const { return on && now >= ready_at; }
  };

  uint32_t Cr() const;
  uint32_t Cfgr1() const;
  uint32_t Bdcr1() const;
  Access WriteCr(uint32_t value);
  Access WriteCfgr1(uint32_t value);
  Access WriteCfgr4(uint32_t value);
  template <uint32_t kOffset>
  Access WritePll(uint32_t value);
  Access WriteBdcr1(uint32_t value);
  bool BackupLocked() const;
  uint32_t Pll1Cfgr() const;
  uint32_t Pll1Divr() const;
  void StartPll();

  Nanos Now() const { return context_.time.Now(); }
  Nanos PllReadyAt() const;
  Nanos SourceReadyAt(uint32_t sw) const;
  bool SysclkUses(uint32_t sw) const;
  bool HseFeedsSysclk() const;
  bool HsiFeedsSysclk() const;
  uint32_t PllInputHz() const;
  uint32_t PllVcoHz() const;
  uint32_t KernelHzNow(UartId uart, Nanos& until) const;
  void ScheduleSwitch();
  void Switch();
  void ClocksChanged();

  const ModelContext& context_;
  const Pwr& pwr_;
  const FlashInterface& flash_;
  std::vector<std::function<void()>> listeners_;

  Oscillator hsi_;
  bool hsi_kernel_on_ = false;
  Oscillator hse_;
  bool hse_prescaler_ = false;
  bool pll_on_ = false;
  Nanos pll_on_at_ = 0;
  Oscillator lsi_;
  uint32_t sw_ = 0;
  uint32_t sws_ = 0;
  uint64_t switch_token_ = 0;
  uint32_t rtcsel_ = 0;
  bool lsi_prediv_ = false;
  uint32_t hclk_ = 0;  // as the core last heard it

  // The UARTs ask for their kernel clock at every status poll: the answer is kept until the
  // registers change, the clock switches or time reaches the moment it may change by itself.
  struct KernelClock {
    uint64_t generation = 0;
    Nanos until = 0;
    uint32_t hz = 0;
  };
  uint64_t generation_ = 1;  // of the state the clocks follow from
  mutable std::array<KernelClock, 2> kernel_clocks_{};
};

}  // namespace emu

#endif  // EMU_RCC_H
