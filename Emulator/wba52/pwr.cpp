#include "Emulator/wba52/pwr.h"

namespace emu {

namespace vosr = wba52::pwr::vosr;
namespace dbpcr = wba52::pwr::dbpcr;
using wba52::pwr::kDbpcr;
using wba52::pwr::kVosr;

std::span<const Pwr::Row> Pwr::Rows() {
  static constexpr Row kRows[] = {
      {.name = "VOSR",
       .offset = kVosr,
       .reset = vosr::kResetValue,
       .writable = vosr::kVos,
       .accepted = vosr::kVos | vosr::kVosRdy,
       .read = &Pwr::Vosr,
       .write = &Pwr::WriteVosr},
      {.name = "DBPCR", .offset = kDbpcr, .writable = dbpcr::kDbp, .accepted = dbpcr::kDbp},
  };
  return kRows;
}

Pwr::Pwr(const ModelContext& context) : context_(context) {
  Declare(Rows());
  Reset();
}

void Pwr::Reset() {
  ResetRegisters();
  range1_ = false;
  ready_at_ = dropped_at_ = 0;  // range 2 is ready at reset
}

bool Pwr::Range1Ready() const { return range1_ && context_.time.Now() >= ready_at_; }

bool Pwr::BackupWritable() const { return (Stored(kDbpcr) & dbpcr::kDbp) != 0; }

uint32_t Pwr::Vosr() const {
  const Nanos now = context_.time.Now();
  const bool ready = now < dropped_at_ || now >= ready_at_;
  return (range1_ ? vosr::kVos : 0U) | (ready ? vosr::kVosRdy : 0U);
}

Access Pwr::WriteVosr(uint32_t value) {
  const bool range1 = (value & vosr::kVos) != 0;
  if (range1 != range1_) {
    range1_ = range1;
    dropped_at_ = context_.time.Now() + drop_delay_;
    ready_at_ = context_.failures.Has(FailPoint::kVoltageScalingNeverReady)
                    ? kNever
                    : context_.time.Now() + kVosSettle;
    if (on_range_change_) {
      on_range_change_();
    }
  }
  return Access::kOk;
}

}  // namespace emu
