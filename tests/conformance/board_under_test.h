// The board a conformance case runs on, as the cases see it: the bench's engine, whole runs of the
// firmware, and the vendor-layer calls and chip state that the vendor layer's contract
// (Platform/Inc/stm32wbaxx_hal.h) speaks of. The cases (vendor_layer_cases.cpp) know nothing else
// of the board, so every board that runs this firmware can be checked by them: the HAL-level board
// of the host build (hal_board.cpp) is one; a board that runs the flashable image on
// register-level models is another, in its own test program with its own INSTANTIATE_CONFORMANCE.
#ifndef TESTS_CONFORMANCE_BOARD_UNDER_TEST_H
#define TESTS_CONFORMANCE_BOARD_UNDER_TEST_H

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Engine/recorder.h"
#include "Engine/scheduler.h"
#include "Engine/wiring.h"
#include "stm32wbaxx_hal.h"

namespace conformance {

// One vendor call the board saw the firmware make.
struct CallRecord {
  std::string name;
  sim::Nanos t;
  std::array<uint32_t, 3> args;
  bool operator==(const CallRecord&) const = default;
};

// USART1's receiver: the receive register and whether reception is armed.
struct Receiver {
  bool armed;
  bool full;  // a character waits in the receive register
  uint8_t value;
  bool overrun;
};

// The receive side of the modem link's handle (huart1).
struct HandleState {
  HAL_UART_StateTypeDef rx_state;
  uint32_t error_code;
};

class BoardUnderTest {
 public:
  virtual ~BoardUnderTest() = default;

  // ----- the engine, the same on every board
  virtual sim::Scheduler& scheduler() = 0;
  virtual sim::Wiring& wiring() = 0;
  virtual const sim::Recorder& records() = 0;
  // Every character the console port has sent since power-on.
  virtual const std::string& console() = 0;

  // ----- power and whole runs
  // Power-on reset of the board and of the firmware's static storage.
  virtual void PowerOn() = 0;
  // The firmware from its reset entry until it parks.
  virtual sim::Ending RunFirmware() = 0;

  // ----- calls, made as the firmware makes them
  virtual HAL_StatusTypeDef Init() = 0;                // HAL_Init
  virtual uint32_t GetTick() = 0;                      // HAL_GetTick
  virtual void Delay(uint32_t ms) = 0;                 // HAL_Delay
  virtual void MaskInterrupts(bool masked) = 0;        // __disable_irq, __enable_irq
  virtual void EnableIrq(IRQn_Type irq, bool on) = 0;  // HAL_NVIC_EnableIRQ, _DisableIRQ
  virtual void SystemClockConfig() = 0;                // the firmware's clock set-up
  // HAL_UART_Init of the modem link's handle for USART1 at `baud`, by the vendor layer alone.
  virtual HAL_StatusTypeDef ModemLinkInit(uint32_t baud) = 0;
  virtual HAL_StatusTypeDef ModemLinkDeInit() = 0;
  // HAL_UART_Receive_IT of `size` bytes on the modem link's handle into the receive buffer, a
  // buffer of two bytes in the firmware's memory.
  virtual HAL_StatusTypeDef ModemLinkReceive(uint16_t size) = 0;

  // ----- what the chip and the firmware hold, read without side effects
  virtual uint32_t Tick() = 0;  // the vendor layer's millisecond counter
  virtual void SetTick(uint32_t tick) = 0;
  virtual std::array<uint8_t, 2> ReceiveBuffer() = 0;
  virtual void FillReceiveBuffer(uint8_t value) = 0;
  virtual Receiver ModemLinkReceiver() = 0;
  virtual HandleState ModemLinkHandle() = 0;
  virtual uint32_t ModemLinkBaud() = 0;  // the rate USART1 is set to
  virtual uint16_t RingTail() = 0;       // the firmware's UART_RxData.tail
  virtual bool ClockOn(RCC_GateTypeDef gate) = 0;
  virtual bool IrqEnabled(IRQn_Type irq) = 0;

  // ----- the vendor calls the firmware made, and faults injected into them
  virtual std::vector<CallRecord> Calls() = 0;
  virtual size_t CallCount(std::string_view function) = 0;
  // Makes every call of `function` fail, or only its `nth` (1-based) counted from power-on.
  virtual void Fail(std::string_view function, unsigned nth) = 0;
};

// Each board under test is reached through a function that returns the one of its program.
using BoardFactory = BoardUnderTest& (*)();

class ConformanceTest : public ::testing::TestWithParam<BoardFactory> {
 protected:
  void SetUp() override {
    board_ = &GetParam()();
    board_->PowerOn();
  }

  BoardUnderTest& board() { return *board_; }
  sim::Nanos Now() { return board_->scheduler().Now(); }
  // Moves device time on by `ns`, firing whatever falls due.
  void Wait(sim::Nanos ns) { board_->scheduler().AdvanceTo(Now() + ns); }
  // Has the modem's side send `bytes` on the modem link and waits until the last has arrived.
  void ModemSends(std::string_view bytes);

 private:
  BoardUnderTest* board_ = nullptr;
};

// The tick running on the reset clock, with time just past a tick.
class TickTest : public ConformanceTest {
 protected:
  void SetUp() override;
};

// The modem link set up by the vendor layer alone, with reception not yet armed.
class UartRxTest : public ConformanceTest {
 protected:
  void SetUp() override;
};

}  // namespace conformance

// Runs every conformance case on the board that `factory` returns, under the name `prefix`. At
// namespace scope, outside namespace conformance.
#define INSTANTIATE_CONFORMANCE(prefix, factory)                                    \
  namespace conformance {                                                           \
  INSTANTIATE_TEST_SUITE_P(prefix, ConformanceTest, ::testing::Values(&(factory))); \
  INSTANTIATE_TEST_SUITE_P(prefix, TickTest, ::testing::Values(&(factory)));        \
  INSTANTIATE_TEST_SUITE_P(prefix, UartRxTest, ::testing::Values(&(factory)));      \
  }

#endif  // TESTS_CONFORMANCE_BOARD_UNDER_TEST_H
