#include "Emulator/wba52/pwr.h"

namespace emu {

namespace vosr = wba52::pwr::vosr;
namespace dbpcr = wba52::pwr::dbpcr;
using wba52::pwr::kDbpcr;
using wba52::pwr::kVosr;

Pwr::Pwr(const ModelContext& context) : context_(context) { Reset(); }

void Pwr::Reset() {
  range1_ = false;
  ready_at_ = dropped_at_ = 0;  // range 2 is ready at reset
  dbp_ = false;
}

bool Pwr::Range1Ready() const { return range1_ && context_.time.Now() >= ready_at_; }

uint32_t Pwr::Vosr() const {
  const Nanos now = context_.time.Now();
  const bool ready = now < dropped_at_ || now >= ready_at_;
  return (range1_ ? vosr::kVos : 0U) | (ready ? vosr::kVosRdy : 0U);
}

Access Pwr::PeekWord(uint32_t offset, uint32_t& value) const {
  switch (offset) {
    case kVosr:
      value = Vosr();
      return Access::kOk;
    case kDbpcr:
      value = dbp_ ? dbpcr::kDbp : 0U;
      return Access::kOk;
    default:
      return Access::kNoRegister;
  }
}

Access Pwr::WriteWord(uint32_t offset, uint32_t value) {
  switch (offset) {
    case kVosr: {
      if ((value & ~(vosr::kVos | vosr::kVosRdy)) != 0) {
        return Access::kNotModelled;
      }
      const bool range1 = (value & vosr::kVos) != 0;
      if (range1 != range1_) {
        range1_ = range1;
        dropped_at_ = context_.time.Now() + drop_delay_;
        ready_at_ = context_.faults.Has(FaultPoint::kVoltageScalingNeverReady)
                        ? kNever
                        : context_.time.Now() + kVosSettle;
        if (on_range_change_) {
          on_range_change_();
        }
      }
      return Access::kOk;
    }
    case kDbpcr:
      if ((value & ~dbpcr::kDbp) != 0) {
        return Access::kNotModelled;
      }
      dbp_ = (value & dbpcr::kDbp) != 0;
      return Access::kOk;
    default:
      return Access::kNoRegister;
  }
}

std::span<const RegisterRow> Pwr::Rows() const {
  static constexpr RegisterRow kRows[] = {{"VOSR", kVosr}, {"DBPCR", kDbpcr}};
  return kRows;
}

}  // namespace emu
