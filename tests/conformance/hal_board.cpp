// The HAL-level board of the host build as a board under test: the firmware's host build and the
// vendor-layer functions of Platform/Sim, called directly, and the microcontroller model read.
#include <array>

#include "main.h"
#include "tests/conformance/board_under_test.h"
#include "tests/support/fixture.h"
#include "usart.h"

namespace {

class HalBoard final : public conformance::BoardUnderTest {
 public:
  sim::Scheduler& scheduler() override { return test::board().scheduler; }
  sim::Wiring& wiring() override { return test::board().wiring; }
  const sim::Recorder& records() override { return test::board().recorder; }
  const std::string& console() override { return test::board().terminal.text; }

  void PowerOn() override { test::PowerOnReset(); }
  sim::Ending RunFirmware() override { return sim::RunFirmware(); }

  HAL_StatusTypeDef Init() override { return HAL_Init(); }
  uint32_t GetTick() override { return HAL_GetTick(); }
  void Delay(uint32_t ms) override { HAL_Delay(ms); }
  void MaskInterrupts(bool masked) override { masked ? __disable_irq() : __enable_irq(); }
  void EnableIrq(IRQn_Type irq, bool on) override {
    on ? HAL_NVIC_EnableIRQ(irq) : HAL_NVIC_DisableIRQ(irq);
  }
  void SystemClockConfig() override { SystemClock_Config(); }
  HAL_StatusTypeDef ModemLinkInit(uint32_t baud) override {
    huart1.Instance = USART1;
    huart1.Init.BaudRate = baud;
    return HAL_UART_Init(&huart1);
  }
  HAL_StatusTypeDef ModemLinkDeInit() override { return HAL_UART_DeInit(&huart1); }
  HAL_StatusTypeDef ModemLinkReceive(uint16_t size) override {
    return HAL_UART_Receive_IT(&huart1, buffer_.data(), size);
  }

  uint32_t Tick() override { return mcu().Tick(); }
  void SetTick(uint32_t tick) override { mcu().SetTick(tick); }
  std::array<uint8_t, 2> ReceiveBuffer() override { return buffer_; }
  void FillReceiveBuffer(uint8_t value) override { buffer_.fill(value); }
  conformance::Receiver ModemLinkReceiver() override {
    const sim::UartPort& port = mcu().usart1;
    return {port.rx_armed, port.rdr_full, port.rdr, port.overrun};
  }
  conformance::HandleState ModemLinkHandle() override { return {huart1.RxState, huart1.ErrorCode}; }
  uint32_t ModemLinkBaud() override { return mcu().usart1.baud; }
  uint16_t RingTail() override { return UART_RxData.tail; }
  bool ClockOn(RCC_GateTypeDef gate) override { return mcu().clocks.gates[gate]; }
  bool IrqEnabled(IRQn_Type irq) override { return mcu().Nvic(irq).enabled; }

  std::vector<conformance::CallRecord> Calls() override {
    std::vector<conformance::CallRecord> out;
    for (const sim::Call& c : mcu().calls) {
      out.push_back({std::string(c.name), c.t, c.args});
    }
    return out;
  }
  size_t CallCount(std::string_view function) override { return mcu().CallsOf(function).size(); }
  void Fail(std::string_view function, unsigned nth) override { mcu().Fail(function, nth); }

 private:
  static sim::Mcu& mcu() { return test::board().mcu; }

  // Stands for a buffer in the firmware's memory, as the firmware's own would be.
  std::array<uint8_t, 2> buffer_{};
};

conformance::BoardUnderTest& TheHalBoard() {
  static HalBoard board;
  return board;
}

}  // namespace

INSTANTIATE_CONFORMANCE(HalLevel, TheHalBoard);
