// Shared set-up of the tests that run firmware code against the stand-in modem: the board set up
// as main does it, the stand-in on the modem link, switched on, and what the board sent it.
#ifndef TESTS_UNIT_STANDIN_FIXTURE_H
#define TESTS_UNIT_STANDIN_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "Modem/scenario_loader.h"
#include "Modem/stand_in.h"
#include "Platform/Sim/board.h"
#include "gpio.h"
#include "tests/support/fixture.h"
#include "usart.h"

namespace test {

inline sim::Nanos Ms(int64_t ms) { return static_cast<sim::Nanos>(ms) * sim::kMillisecond; }

inline modem::Scenario ParseScenarioOrFail(std::string_view toml) {
  modem::Scenario scenario;
  modem::FileError error;
  EXPECT_TRUE(modem::ParseScenario(toml, "case.toml", &scenario, &error)) << error.Message();
  return scenario;
}

// How the modem is switched on before the code under test runs.
enum class Power {
  kOff,    // never: a silent modem
  kFirm,   // the firmware's power-up sequence, boot blinks included
  kEarly,  // only the power-key pulse: what runs next meets the boot lines and the echo
};

class StandInTest : public BoardTest {
 protected:
  void TearDown() override { modem_.reset(); }

  // A board fresh from reset, set up as main does, a stand-in running `toml` on the modem link,
  // switched on as `power` says; the records start empty from there.
  void StartStandIn(std::string_view toml, Power power = Power::kFirm) {
    modem_.reset();
    PowerOnReset();
    board().scheduler.SetTimeLimit(1200 *
                                   sim::kSecond);  // code that never returns must fail, not hang
    ASSERT_EQ(HAL_Init(), HAL_OK);
    MX_GPIO_Init();
    MX_LPUART1_UART_Init();
    ASSERT_EQ(MX_USART1_UART_Init(), 0);
    modem_ = std::make_unique<modem::StandIn>(board().scheduler, board().wiring.Modem(),
                                              ParseScenarioOrFail(toml));
    modem_->Attach();
    if (power == Power::kFirm) {
      LTE_HardwarePowerUp();
    } else if (power == Power::kEarly) {
      DriveModemLine(LTE_ENABLE_Pin, true);
      (void)PressPowerKey(550 * sim::kMillisecond);
    }
    board().terminal.text.clear();
    board().recorder.uart_chars.clear();
  }

  // Runs `fn` and returns its result with the device time it took.
  template <typename Fn>
  static std::pair<decltype(std::declval<Fn>()()), sim::Nanos> Timed(Fn fn) {
    const sim::Nanos t0 = Now();
    const auto result = fn();
    return {result, Now() - t0};
  }

  // Everything the board sent the modem.
  static std::string SentText() {
    std::string all;
    for (const sim::UartChar& c : board().recorder.uart_chars) {
      if (c.signal == sim::Signal::kModemLinkTx) {
        all += static_cast<char>(c.value);
      }
    }
    return all;
  }

  // Command lines the board sent that start with `cmd`.
  static int Sent(std::string_view cmd) {
    const std::string all = SentText();
    int n = 0;
    for (size_t at = all.find(cmd); at != std::string::npos; at = all.find(cmd, at + 1)) {
      if (at == 0 || all[at - 1] == '\n') {
        ++n;
      }
    }
    return n;
  }

  // When the board sent its last character to the modem.
  static sim::Nanos LastSent() {
    sim::Nanos t = 0;
    for (const sim::UartChar& c : board().recorder.uart_chars) {
      if (c.signal == sim::Signal::kModemLinkTx) {
        t = c.t;
      }
    }
    return t;
  }

  static size_t Count(std::string_view text, std::string_view what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) {
      ++n;
    }
    return n;
  }

  std::unique_ptr<modem::StandIn> modem_;
};

}  // namespace test

#endif  // TESTS_UNIT_STANDIN_FIXTURE_H
