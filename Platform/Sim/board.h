// The HAL-level board: the host build of the firmware on the microcontroller model (mcu.h),
// plugged into a bench (Engine/bench.h): the model drives the microcontroller's end of the
// bench's lines and runs on its scheduler. Peers never see `mcu`.
//
// One board at a time: it installs its model as the one the vendor-layer functions act on.
#ifndef SIM_BOARD_H
#define SIM_BOARD_H

#include <utility>
#include <vector>

#include "Engine/bench.h"
#include "Engine/board.h"
#include "Engine/link_losses.h"
#include "Platform/Sim/failable.h"
#include "Platform/Sim/mcu.h"

namespace sim {

class HalBoard final : public Board, private HandlerObserver {
 public:
  explicit HalBoard(Bench& bench);
  ~HalBoard() override;
  HalBoard(const HalBoard&) = delete;
  HalBoard& operator=(const HalBoard&) = delete;

  // Makes the `nth` call of `call` (every call: 0) fail at every power-on from now on.
  void FailAtPowerOn(Failable call, unsigned nth) { faults_.emplace_back(call, nth); }
  // Off, the model keeps no record of the vendor calls, from the next power-on on: a long run
  // does not grow.
  void set_recording(bool on) { recording_ = on; }

  // Power-on reset of the model and of the firmware's static storage: every peripheral in its
  // reset state, records and faults cleared (those of FailAtPowerOn armed again), the firmware's
  // globals as its start-up leaves them.
  void PowerOn(uint32_t initial_tick) override;
  RunEnd Run(Nanos limit) override;
  void Stop() override;
  LinkLossCount Losses() const override;
  // "never struck: HAL_UART_Init:99, " for each fault of FailAtPowerOn that never struck.
  std::string SummaryExtras() const override;
  // "--fail HAL_UART_Init:99 never struck: the firmware made 2 calls of HAL_UART_Init" for each.
  std::vector<std::string> Warnings() const override;

  Mcu mcu;
  LinkLosses link_losses;  // what the firmware's receive buffer dropped

 private:
  void AfterHandler(IRQn_Type irq) override;

  Bench& bench_;
  bool recording_ = true;
  std::vector<std::pair<Failable, unsigned>> faults_;
};

}  // namespace sim

#endif  // SIM_BOARD_H
