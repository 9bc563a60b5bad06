// The chip's pins as the peripheral models drive them, for the bench around the chip to carry:
// a GPIO pin that changes level, a UART that puts a character on its transmit pin. Characters that
// arrive at a receive pin come the other way, through Peripherals::Receive.
//
// Only what really leaves the chip is reported: a GPIO pin drives its wire only in output mode, a
// UART's character leaves only through a transmit pin set to the UART's alternate function.
#ifndef EMU_WIRES_H
#define EMU_WIRES_H

#include <cstdint>

#include "Emulator/cpu/timeline.h"

namespace emu {

// A pin of the chip: port 0 for A, 1 for B, ... 7 for H, and its number.
struct Pin {
  uint8_t port;
  uint8_t number;
  bool operator==(const Pin&) const = default;
};

enum class UartId : uint8_t { kUsart1, kLpuart1 };

// One 8N1 character on a serial line.
struct SerialChar {
  uint8_t value;
  uint32_t baud;  // the rate the divisor and the kernel clock give, to the nearest whole baud
  Nanos start;    // its start bit begins
  Nanos end;      // its stop bit ends: 10 bit times later, to the nanosecond
};

class Wires {
 public:
  virtual ~Wires() = default;
  // At `t`, `pin` started driving `level`, or was released (to the bench's rest level, low).
  virtual void OnPinLevel(Pin pin, bool level, Nanos t) = 0;
  // A UART starts sending `c` on its transmit pin (c.start is now).
  virtual void OnSerialChar(UartId uart, const SerialChar& c) = 0;
};

}  // namespace emu

#endif  // EMU_WIRES_H
