#include "Engine/link_losses.h"

#include <string>

namespace sim {

std::string OverrunNote(std::string_view port, uint32_t count) {
  return std::string(port) + " overrun: a byte arrived with the receive register full (" +
         std::to_string(count) + " in all)";
}

void LinkLosses::AfterReceive() {
  if (dropped_ != seen_) {
    if (!in_run_) {
      in_run_ = true;
      run_start_ = seen_;
      notes_.Note("USART1 receive buffer full: dropping bytes");
    }
    seen_ = dropped_;
    return;
  }
  Flush();
}

void LinkLosses::Flush() {
  if (!in_run_) {
    return;
  }
  in_run_ = false;
  notes_.Note("USART1 receive buffer: " + std::to_string(seen_ - run_start_) + " bytes dropped (" +
              std::to_string(seen_) + " in all)");
}

void LinkLosses::Reset() {
  seen_ = dropped_;
  run_start_ = seen_;
  in_run_ = false;
}

}  // namespace sim
