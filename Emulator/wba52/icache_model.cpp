#include "Emulator/wba52/icache_model.h"

namespace emu {

namespace icache = wba52::icache;

IcacheModel::IcacheModel(const ModelContext& context) : context_(context) { Reset(); }

void IcacheModel::Reset() {
  cr_ = icache::cr::kResetValue;
  busy_until_ = 0;
  Invalidate();
}

void IcacheModel::Invalidate() {
  busy_until_ =
      context_.faults.Has(FaultPoint::kIcacheBusy) ? kNever : context_.time.Now() + kInvalidation;
}

uint32_t IcacheModel::Sr() const {
  return context_.time.Now() < busy_until_ ? icache::sr::kBusyF : icache::sr::kBsyEndF;
}

Access IcacheModel::PeekWord(uint32_t offset, uint32_t& value) const {
  switch (offset) {
    case icache::kCr:
      value = cr_;
      return Access::kOk;
    case icache::kSr:
      value = Sr();
      return Access::kOk;
    default:
      return Access::kNoRegister;
  }
}

Access IcacheModel::WriteWord(uint32_t offset, uint32_t value) {
  namespace cr = icache::cr;
  switch (offset) {
    case icache::kCr: {
      if ((value & ~(cr::kEn | cr::kCacheInv | cr::kWaySel)) != 0) {
        return Access::kNotModelled;  // the hit and miss monitors
      }
      const bool enabled = (cr_ & cr::kEn) != 0;
      const uint32_t waysel = enabled ? cr_ & cr::kWaySel : value & cr::kWaySel;
      cr_ = (value & cr::kEn) | waysel;
      if ((value & cr::kCacheInv) != 0) {
        Invalidate();  // the bit itself reads as 0
      }
      return Access::kOk;
    }
    case icache::kSr:
      return Access::kOk;  // read-only
    default:
      return Access::kNoRegister;
  }
}

std::span<const RegisterRow> IcacheModel::Rows() const {
  static constexpr RegisterRow kRows[] = {{"CR", icache::kCr}, {"SR", icache::kSr}};
  return kRows;
}

}  // namespace emu
