// Shared set-up of the unit tests: a board fresh from reset and the firmware's peripheral globals
// zeroed, as they are at power-on.
#ifndef TESTS_UNIT_FIXTURE_H
#define TESTS_UNIT_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>

#include "board.h"
#include "rtc.h"
#include "run.h"
#include "usart.h"

namespace test {

inline void PowerOnReset() {
  sim::board().Reset();
  std::memset(&hlpuart1, 0, sizeof hlpuart1);
  std::memset(&huart1, 0, sizeof huart1);
  std::memset(&UART_RxData, 0, sizeof UART_RxData);
  std::memset(&hrtc, 0, sizeof hrtc);
  UART_RxDropped = 0;
}

// Runs `fn`; returns how the firmware parked if it did, nothing if `fn` returned.
inline std::optional<sim::Ending> Parks(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const sim::Parked& parked) {
    return parked.how;
  }
  return std::nullopt;
}

// Moves device time on by `ns`, firing whatever falls due.
inline void Wait(sim::Nanos ns) { sim::board().AdvanceTo(sim::board().Now() + ns); }

// Has the modem's side send `bytes` on USART1 and waits until the last one has arrived.
inline void ModemSends(std::string_view bytes) {
  for (const char c : bytes) {
    sim::board().SendToUsart1(static_cast<uint8_t>(c));
  }
  Wait(sim::BitTimes(10 * bytes.size(), 115200) + sim::kMicrosecond);
}

class BoardTest : public ::testing::Test {
 protected:
  void SetUp() override { PowerOnReset(); }
};

}  // namespace test

#endif  // TESTS_UNIT_FIXTURE_H
