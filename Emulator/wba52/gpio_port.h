// A GPIO port [regs.h gpio]: mode, output type, speed, pull, input and output data, the set/reset
// registers and the alternate functions of its 16 pins.
//
// A pin drives its wire only in output mode: then the wire follows ODR (an open-drain output at 1
// releases it). In input, analog or alternate-function mode the port itself drives nothing; the
// wire rests low, and a write to ODR or BSRR changes the register but not the wire. Every change
// of a wire's level is reported to the Wires. In alternate-function mode the pin belongs to the
// function AFR selects: the UART models ask RoutesTo before anything leaves or arrives.
//
// The pull resistors, the speeds and the lock register are not modelled (pulls: the bench's
// lines are driven or rest low).
#ifndef EMU_GPIO_PORT_H
#define EMU_GPIO_PORT_H

#include <array>

#include "Emulator/cpu/register_file.h"
#include "Emulator/wba52/model_context.h"

namespace emu {

class GpioPort : public RegisterFile<GpioPort> {
 public:
  static constexpr uint32_t kPins = 16;

  // `port`: 0 for A, 1 for B, ... 7 for H.
  GpioPort(const ModelContext& context, uint8_t port, wba52::gpio::PortReset reset);
  void Reset();

  uint8_t Port() const { return port_; }
  uint32_t Mode(uint32_t pin) const;
  // Whether `pin` is in alternate-function mode with function `af`.
  bool RoutesTo(uint32_t pin, uint32_t af) const;
  // The level the port drives onto `pin`'s wire (false when it drives nothing).
  bool Driven(uint32_t pin) const;

 private:
  // The port's registers; MODER, OSPEEDR and PUPDR reset as `reset` says.
  static std::array<Row, 10> Rows(wba52::gpio::PortReset reset);
  uint32_t Idr() const;
  Access WriteBsrr(uint32_t value);
  Access WriteBrr(uint32_t value);
  void SetOdr(uint32_t odr);
  void UpdateWires();

  const ModelContext& context_;
  uint8_t port_;
  std::array<Row, 10> rows_;
  std::array<bool, kPins> wire_{};  // each wire's level as last reported
};

}  // namespace emu

#endif  // EMU_GPIO_PORT_H
