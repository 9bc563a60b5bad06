// The HAL-level board: the host build of the firmware on the microcontroller model (mcu.h), on
// the bench's scheduler and wiring, with what the bench keeps of a run (every edge and character,
// the console's text). Peers are wired to `wiring` and run on `scheduler`; they never see `mcu`.
//
// One board at a time: it installs its model as the one the vendor-layer functions act on.
#ifndef SIM_BOARD_H
#define SIM_BOARD_H

#include "Engine/link_losses.h"
#include "Engine/recorder.h"
#include "Engine/scheduler.h"
#include "Engine/terminal.h"
#include "Engine/wiring.h"
#include "Platform/Sim/mcu.h"

namespace sim {

class Board : private HandlerObserver {
 public:
  Board();
  ~Board() override;
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // Power-on reset of the board and of the firmware's static storage: time 0, every peripheral
  // and line in its reset state, records and faults cleared, the firmware's globals as its
  // start-up leaves them. Whatever is attached to the lines stays attached.
  void Reset();
  // Off, the board keeps no record of calls, edges and characters (the console's text it keeps).
  void set_recording(bool on);

  Scheduler scheduler;
  Wiring wiring{scheduler};
  Recorder recorder;
  Terminal terminal;  // at the far end of the console line
  Mcu mcu{scheduler, wiring};
  LinkLosses link_losses;  // what the firmware's receive buffer dropped

 private:
  void AfterHandler(IRQn_Type irq) override;
};

}  // namespace sim

#endif  // SIM_BOARD_H
