// What the modem link lost inside the board: bytes the firmware's receive ring buffer had no room
// for, which the firmware drops and counts (UART_RxDropped). Each run of drops shows in the trace
// as it happens, a line when it begins and one with its count when it ends; the total goes to the
// summary. The overruns of the receive register the UART model reports itself (mcu.h), in the
// words of OverrunNote. Both boards keep this account: the HAL-level one of the host build's
// counter, the register-level one of the counter in the image's RAM.
#ifndef SIM_LINK_LOSSES_H
#define SIM_LINK_LOSSES_H

#include <cstdint>
#include <string>
#include <string_view>

#include "Engine/lines.h"

namespace sim {

// The trace's line for an overrun of `port`'s receive register, the `count`th since power-on.
std::string OverrunNote(std::string_view port, uint32_t count);

class LinkLosses {
 public:
  // `dropped` is the firmware's counter.
  LinkLosses(const uint32_t& dropped, Notes& notes) : dropped_(dropped), notes_(notes) {}

  // After each run of the link's receive handler: a byte was either stored or dropped.
  void AfterReceive();
  // The count of a run of drops still going on, for the end of a run.
  void Flush();
  // Power-on: nothing dropped.
  void Reset();

  uint32_t dropped() const { return dropped_; }

 private:
  const uint32_t& dropped_;
  Notes& notes_;
  uint32_t seen_ = 0;
  uint32_t run_start_ = 0;  // the counter when the current run of drops began
  bool in_run_ = false;
};

}  // namespace sim

#endif  // SIM_LINK_LOSSES_H
