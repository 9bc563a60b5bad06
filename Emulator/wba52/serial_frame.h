// The timing of an 8N1 character and what a receiver makes of one sent at another rate. Both ends
// of a serial line take their rates from their own clocks; a receiver tolerates a difference of
// about 3 % (it resynchronises on each start bit and samples the middle of each bit). Beyond that
// it assembles the bits it samples at its own rate: garbage, flagged as a framing error.
#ifndef EMU_SERIAL_FRAME_H
#define EMU_SERIAL_FRAME_H

#include <cstdint>

#include "Emulator/cpu/timeline.h"

namespace emu {

constexpr uint32_t kFrameBits = 10;  // start bit, 8 data bits, stop bit
// The rate difference up to which a receiver reads every character right.
constexpr double kReceiverTolerance = 0.03;

// Whether a receiver at `receiver_baud` reads characters sent at `sender_baud`.
bool RatesMatch(uint32_t sender_baud, uint32_t receiver_baud);

struct Received {
  uint8_t value;
  bool framing_error;
};

// What a receiver at `receiver_baud` assembles from `value` sent alone at `sender_baud`: the
// value itself when the rates match; otherwise the bits it samples in the middle of its own bit
// times, the line idle (high) after the sender's stop bit, and always a framing error.
Received ReceiveAt(uint8_t value, uint32_t sender_baud, uint32_t receiver_baud);

}  // namespace emu

#endif  // EMU_SERIAL_FRAME_H
