#include "Emulator/wba52/serial_frame.h"

#include <cmath>

namespace emu {

namespace {

// The line level in sender bit `bit` of the frame: start bit low, data LSB first, then high.
bool LineLevel(uint8_t value, uint64_t bit) {
  if (bit == 0) {
    return false;
  }
  if (bit <= 8) {
    return ((value >> (bit - 1)) & 1U) != 0;
  }
  return true;  // the stop bit, then the idle line
}

}  // namespace

bool RatesMatch(uint32_t sender_baud, uint32_t receiver_baud) {
  if (sender_baud == 0 || receiver_baud == 0) {
    return false;
  }
  const double ratio = static_cast<double>(sender_baud) / static_cast<double>(receiver_baud);
  return std::fabs(ratio - 1.0) <= kReceiverTolerance;
}

Received ReceiveAt(uint8_t value, uint32_t sender_baud, uint32_t receiver_baud) {
  if (RatesMatch(sender_baud, receiver_baud)) {
    return Received{value, false};
  }
  if (sender_baud == 0 || receiver_baud == 0) {
    return Received{0, true};
  }
  // Receiver bit k is sampled at (k + 1.5) receiver bit times after the falling edge of the start
  // bit; in sender bit times that is (k + 1.5) * sender_baud / receiver_baud.
  const auto sender_bit = [&](uint64_t k) {
    return (2 * k + 3) * uint64_t{sender_baud} / (2 * uint64_t{receiver_baud});
  };
  uint8_t assembled = 0;
  for (uint64_t k = 0; k < 8; ++k) {
    assembled |= LineLevel(value, sender_bit(k)) ? static_cast<uint8_t>(1U << k) : 0U;
  }
  return Received{assembled, true};
}

}  // namespace emu
