// Shared set-up of the unit tests: the one HAL-level board of the test program, fresh from reset
// with the firmware's static storage as the chip's start-up leaves it, and helpers that act on
// it as the modem's side or as the firmware would.
#ifndef TESTS_UNIT_FIXTURE_H
#define TESTS_UNIT_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Sim/board.h"
#include "Platform/Sim/run.h"
#include "eg91.h"
#include "gpio.h"
#include "lte_comms.h"
#include "rtc.h"
#include "usart.h"

namespace test {

// The bench of this test program with the HAL-level board plugged in: the bench's parts and the
// board's model under one name, as the tests reach them.
struct TestBench : sim::Bench {
  sim::HalBoard hal{*this};
  sim::Mcu& mcu = hal.mcu;

  // Power-on of the bench, the board and the firmware's static storage.
  void Reset() {
    Bench::Reset();
    hal.PowerOn(0);
  }
  // Off, neither the bench nor the model keeps records, until the next power-on.
  void set_recording(bool on) {
    Bench::set_recording(on);
    mcu.set_recording(on);
  }
};

// The board the firmware of this test program runs on.
inline TestBench& board() {
  static TestBench instance;
  return instance;
}

// The board and every global of the firmware as at power-on.
inline void PowerOnReset() { board().Reset(); }

inline sim::Nanos Now() { return board().scheduler.Now(); }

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
inline void Wait(sim::Nanos ns) { board().scheduler.AdvanceTo(Now() + ns); }

// Has the modem's side send `bytes` on the modem link and waits until the last one has arrived.
inline void ModemSends(std::string_view bytes) {
  for (const char c : bytes) {
    board().wiring.modem_link().Send(static_cast<uint8_t>(c));
  }
  Wait(sim::BitTimes(10 * bytes.size(), 115200) + sim::kMicrosecond);
}

// Zeroes `obj` and registers the millisecond tick and the modem link's bus operations with it,
// as the service layer does before every start-up.
inline void RegisterOnModemLink(EG91Object_t* obj) {
  std::memset(obj, 0, sizeof *obj);
  ASSERT_EQ(EG91_RegisterTickCb(obj, HAL_GetTick), EG91_RETURN_OK);
  ASSERT_EQ(EG91_RegisterBusIO(obj, MX_USART1_UART_Init, LTE_UART_DeInit, LTE_UART_SetBaudrate,
                               LTE_UART_SendData, LTE_UART_ReceiveSingleData, LTE_UART_FlushBuffer),
            EG91_RETURN_OK);
}

// Sets one of the modem's control lines on port B, as the firmware would.
inline void DriveModemLine(uint16_t pin, bool high) {
  HAL_GPIO_WritePin(GPIOB, pin, high ? GPIO_PIN_SET : GPIO_PIN_RESET);
}

// Holds the modem's power key for `hold` and lets it go; returns when it was pressed.
inline sim::Nanos PressPowerKey(sim::Nanos hold) {
  DriveModemLine(LTE_PWRKEY_Pin, true);
  const sim::Nanos pressed = Now();
  Wait(hold);
  DriveModemLine(LTE_PWRKEY_Pin, false);
  return pressed;
}

// Sends `text` on the modem link through the firmware's own bus operation.
inline void TypeOnModemLink(std::string_view text) {
  std::string bytes(text);
  ASSERT_EQ(LTE_UART_SendData(reinterpret_cast<uint8_t*>(bytes.data()),
                              static_cast<uint16_t>(bytes.size())),
            0);
}

// What the modem has sent the board on the modem link, a piece at a time: each call returns what
// arrived since the previous one.
class ModemOutput {
 public:
  std::vector<sim::UartChar> NewChars() {
    std::vector<sim::UartChar> out;
    const auto& chars = board().recorder.uart_chars;
    for (; seen_ < chars.size(); ++seen_) {
      if (chars[seen_].signal == sim::Signal::kModemLinkRx) {
        out.push_back(chars[seen_]);
      }
    }
    return out;
  }

  std::string NewText() {
    std::string out;
    for (const sim::UartChar& c : NewChars()) {
      out.push_back(static_cast<char>(c.value));
    }
    return out;
  }

 private:
  size_t seen_ = 0;
};

class BoardTest : public ::testing::Test {
 protected:
  void SetUp() override { PowerOnReset(); }
};

}  // namespace test

#endif  // TESTS_UNIT_FIXTURE_H
