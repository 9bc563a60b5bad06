#include "Engine/lines.h"

#include <algorithm>
#include <stdexcept>

namespace sim {

void PinLine::Drive(bool level) {
  level_ = level;
  observer_.OnPin(PinEdge{scheduler_.Now(), signal_, static_cast<uint8_t>(level)});
  if (listener_ != nullptr) {
    listener_->OnLineChange(*this, level);
  }
}

UartWire::UartWire(Signal from_board, std::optional<Signal> to_board, Observer& observer,
                   Scheduler& scheduler)
    : Timer(scheduler),
      from_board_(from_board),
      to_board_(to_board),
      observer_(observer),
      scheduler_(scheduler) {}

void UartWire::Send(uint8_t value) {
  if (!to_board_) {
    throw std::logic_error("a line that only sends was given a character towards the board");
  }
  const uint32_t baud = Baud();
  const Nanos start = std::max(scheduler_.Now(), free_at_);
  free_at_ = start + BitTimes(10, baud);
  // Characters on the line arrive in the order sent: the timer waits for the oldest only.
  if (oldest_ == in_flight_.size()) {
    in_flight_.clear();
    oldest_ = 0;
    Arm(free_at_);
  } else if (oldest_ >= kCompactAt && oldest_ * 2 >= in_flight_.size()) {
    // A line that never falls quiet: drop what has arrived, so the store stays small.
    in_flight_.erase(in_flight_.begin(), in_flight_.begin() + static_cast<ptrdiff_t>(oldest_));
    oldest_ = 0;
  }
  in_flight_.push_back(UartChar{start, *to_board_, value, baud});
}

void UartWire::OnDue() {
  const UartChar c = in_flight_[oldest_++];
  if (oldest_ < in_flight_.size()) {
    const UartChar& next = in_flight_[oldest_];
    Arm(next.t + BitTimes(10, next.baud));
  }
  observer_.OnUartChar(c);
  if (receiver_ != nullptr) {
    receiver_->OnCharArrived(c.value);
  }
}

void UartWire::BoardStarts(uint8_t value, uint32_t baud) {
  observer_.OnUartChar(UartChar{scheduler_.Now(), from_board_, value, baud});
}

void UartWire::BoardSent(uint8_t value) {
  if (peer_ != nullptr) {
    peer_->OnCharFromBoard(value);
  }
}

void UartWire::Reset() {
  baud_ = 0;
  free_at_ = 0;
  in_flight_.clear();
  oldest_ = 0;
  Stop();
}

}  // namespace sim
