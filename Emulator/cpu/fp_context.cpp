#include "Emulator/cpu/fp_context.h"

namespace emu {

namespace {

using namespace fp::fpccr;

// The bits FPCCR keeps as written; ASPEN must stay set and TS, CLRONRET and CLRONRETS clear.
constexpr uint32_t kStored = kLspAct | kUser | kS | kThread | kHfRdy | kMmRdy | kBfRdy | kSfRdy |
                             kMonRdy | kSplimViol | kUfRdy | kLspEnS | kLspEn | kAspEn;
constexpr uint32_t kLazyState =
    kUser | kThread | kHfRdy | kMmRdy | kBfRdy | kSfRdy | kMonRdy | kSplimViol | kUfRdy;

}  // namespace

void FpContext::Reset() {
  fpccr_ = kResetValue;
  fpcar_ = fpdscr_ = 0;
}

Access FpContext::Read(uint32_t offset, unsigned size, uint32_t& value) {
  if (!IsWordAccess(offset, size)) {
    return Access::kNoRegister;
  }
  switch (offset) {
    case fp::kFpccr:
      value = fpccr_;
      return Access::kOk;
    case fp::kFpcar:
      value = fpcar_;
      return Access::kOk;
    case fp::kFpdscr:
      value = fpdscr_;
      return Access::kOk;
    default:
      return Access::kNoRegister;
  }
}

Access FpContext::Write(uint32_t offset, unsigned size, uint32_t value) {
  if (!IsWordAccess(offset, size)) {
    return Access::kNoRegister;
  }
  switch (offset) {
    case fp::kFpccr:
      if ((value & kAspEn) == 0 || (value & ~kStored) != 0) {
        return Access::kNotModelled;
      }
      fpccr_ = value;
      return Access::kOk;
    case fp::kFpcar:
      fpcar_ = value & fp::kFpcarMask;
      return Access::kOk;
    case fp::kFpdscr:
      return value == 0 ? Access::kOk : Access::kNotModelled;
    default:
      return Access::kNoRegister;
  }
}

void FpContext::DeferSave(uint32_t area, uint32_t state) {
  fpcar_ = area & fp::kFpcarMask;
  fpccr_ = (fpccr_ & ~kLazyState) | (state & kLazyState) | kLspAct;
}

void FpContext::ListRegisters(uint32_t base, const std::string& name,
                              std::vector<RegisterValue>& out) const {
  out.push_back({base + fp::kFpccr, fpccr_, name + ".FPCCR"});
  out.push_back({base + fp::kFpcar, fpcar_, name + ".FPCAR"});
  out.push_back({base + fp::kFpdscr, fpdscr_, name + ".FPDSCR"});
}

}  // namespace emu
