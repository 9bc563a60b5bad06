#include "Emulator/wba52/icache_model.h"

namespace emu {

namespace icache = wba52::icache;
namespace cr = icache::cr;

std::span<const IcacheModel::Row> IcacheModel::Rows() {
  static constexpr Row kRows[] = {
      // The hit and miss monitors are not modelled; CACHEINV reads as 0.
      {.name = "CR",
       .offset = icache::kCr,
       .reset = cr::kResetValue,
       .writable = cr::kEn | cr::kWaySel,
       .accepted = cr::kEn | cr::kCacheInv | cr::kWaySel,
       .write = &IcacheModel::WriteCr},
      {.name = "SR",
       .offset = icache::kSr,
       .reset = icache::sr::kResetValue,
       .read = &IcacheModel::Sr},
  };
  return kRows;
}

IcacheModel::IcacheModel(const ModelContext& context) : context_(context) {
  Declare(Rows());
  Reset();
}

void IcacheModel::Reset() {
  ResetRegisters();
  busy_until_ = 0;
  Invalidate();
}

void IcacheModel::Invalidate() {
  busy_until_ =
      context_.failures.Has(FailPoint::kIcacheBusy) ? kNever : context_.time.Now() + kInvalidation;
}

uint32_t IcacheModel::Sr() const {
  return context_.time.Now() < busy_until_ ? icache::sr::kBusyF : icache::sr::kBsyEndF;
}

// WAYSEL takes writes only while the cache is disabled.
Access IcacheModel::WriteCr(uint32_t value) {
  uint32_t& reg = Stored(icache::kCr);
  const bool enabled = (reg & cr::kEn) != 0;
  const uint32_t waysel = enabled ? reg & cr::kWaySel : value & cr::kWaySel;
  reg = (value & cr::kEn) | waysel;
  if ((value & cr::kCacheInv) != 0) {
    Invalidate();
  }
  return Access::kOk;
}

}  // namespace emu
