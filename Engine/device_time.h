// Device time: a 64-bit count of nanoseconds since power-on, the one clock of the bench. Every
// board, line and peer measures time in it; nothing reads the wall clock.
#ifndef SIM_DEVICE_TIME_H
#define SIM_DEVICE_TIME_H

#include <cstdint>

namespace sim {

using Nanos = uint64_t;
constexpr Nanos kMicrosecond = 1000;
constexpr Nanos kMillisecond = 1000 * kMicrosecond;
constexpr Nanos kSecond = 1000 * kMillisecond;
// No time at all: what a timer that is not running is due at.
constexpr Nanos kNever = ~Nanos{0};

// Bit-exact duration of `bits` bit times at `baud`, rounded to the nanosecond.
constexpr Nanos BitTimes(uint64_t bits, uint32_t baud) {
  return (bits * kSecond + baud / 2) / baud;
}

}  // namespace sim

#endif  // SIM_DEVICE_TIME_H
