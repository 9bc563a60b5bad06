// The STM32WBA52's peripherals that the image uses, as register-level models on the core's bus:
// RCC, PWR, FLASH, GPIO ports A, B, C and H, USART1, LPUART1, RTC, ICACHE and HSEM, each at its
// base address [regs.h]. (The core attaches its own NVIC, SCB and SysTick.) The peripherals behind
// a bus clock gate are reached through it: an access with the gate closed ends the run.
//
// The bench drives them through Wires (what leaves the chip) and Receive (what arrives at a
// UART's receive pin); device time and events come from the EventQueue of the context.
#ifndef EMU_PERIPHERALS_H
#define EMU_PERIPHERALS_H

#include <memory>
#include <vector>

#include "Emulator/wba52/clock_gate.h"
#include "Emulator/wba52/flash_interface.h"
#include "Emulator/wba52/gpio_port.h"
#include "Emulator/wba52/hsem.h"
#include "Emulator/wba52/icache_model.h"
#include "Emulator/wba52/model_context.h"
#include "Emulator/wba52/pwr.h"
#include "Emulator/wba52/rcc.h"
#include "Emulator/wba52/rtc_model.h"
#include "Emulator/wba52/usart_model.h"

namespace emu {

class CortexM33;

class Peripherals {
 public:
  explicit Peripherals(ModelContext context);
  Peripherals(const Peripherals&) = delete;
  Peripherals& operator=(const Peripherals&) = delete;

  // Attaches every model at its base address (once per bus).
  void AttachTo(Bus& bus);
  // Power-on reset of every model.
  void Reset();

  // The stop bit of `value`, sent at `baud`, arrives at `uart`'s receive pin now.
  void Receive(UartId uart, uint8_t value, uint32_t baud);

  Rcc& rcc() { return rcc_; }
  Pwr& pwr() { return pwr_; }
  UsartModel& usart(UartId uart) { return uart == UartId::kUsart1 ? usart1_ : lpuart1_; }
  const UsartModel& usart(UartId uart) const {
    return uart == UartId::kUsart1 ? usart1_ : lpuart1_;
  }
  // Port 0 for A, 1 for B, 2 for C, 7 for H.
  GpioPort& gpio(uint8_t port);

 private:
  GpioPort& PortOf(const wba52::gpio::PinFunction& f) { return gpio(f.port); }

  ModelContext context_;
  FlashInterface flash_;
  Pwr pwr_;
  Rcc rcc_;
  GpioPort gpio_a_;
  GpioPort gpio_b_;
  GpioPort gpio_c_;
  GpioPort gpio_h_;
  UsartModel usart1_;
  UsartModel lpuart1_;
  RtcModel rtc_;
  IcacheModel icache_;
  Hsem hsem_;
  std::vector<std::unique_ptr<ClockGate>> gates_;
};

// A context for models on `core`: its interrupt lines, its core clock, and its fault report for
// a rule the firmware breaks. `time`, `wires` and `failures` must outlive the models.
ModelContext CoreContext(CortexM33& core, EventQueue& time, Wires& wires,
                         const InjectedFailures& failures);

}  // namespace emu

#endif  // EMU_PERIPHERALS_H
