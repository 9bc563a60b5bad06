#include "Emulator/wba52/rtc_model.h"

namespace emu {

namespace rtc = wba52::rtc;
namespace icsr = rtc::icsr;
namespace rcr = rtc::cr;

namespace {

// ICSR bits 1:0 read as [SR]'s reset value has them; nothing documents them further.
constexpr uint32_t kIcsrFixed = 0x3;
constexpr uint32_t kBinaryBits = icsr::kBin.Mask() | icsr::kBcdu.Mask();
constexpr uint32_t kCrModelled = rcr::kWuckSel.Mask() | rcr::kFmt | rcr::kWute | rcr::kWutie |
                                 rcr::kPol | rcr::kTampalrmPu | rcr::kTampalrmType;
constexpr uint32_t kPrivModelled = rtc::privcfgr::kPriv | rtc::privcfgr::kFeatures;
// WUCKSEL: 0..3 the RTC clock over 16, 8, 4, 2; 4..7 the 1 Hz clock, 6 and 7 with WUT + 2^16.
constexpr uint32_t kWakeUpDivisors[4] = {16, 8, 4, 2};
constexpr uint32_t kWuckSelRtcDiv2 = 3;
constexpr uint32_t kWuckSelSpre = 4;
constexpr uint32_t kWuckSelSpreExtended = 6;
constexpr uint64_t kWutExtension = 1ULL << 16;

}  // namespace

RtcModel::RtcModel(const ModelContext& context, const Rcc& rcc, const Pwr& pwr)
    : context_(context), rcc_(rcc), pwr_(pwr) {
  Reset();
}

void RtcModel::Reset() {
  lock_ = Lock::kLocked;
  init_ = false;
  initf_at_ = rsf_at_ = kNever;
  binary_ = 0;
  prer_ = rtc::prer::kResetValue;
  wutr_ = rtc::wutr::kResetValue;
  cr_ = privcfgr_ = 0;
  wutwf_at_ = 0;  // writable out of reset
  wakeup_start_ = wutf_cleared_at_ = 0;
  wutf_kept_ = false;
}

Nanos RtcModel::Handshake(FaultPoint fault) const {
  const uint32_t hz = rcc_.RtcClockHz();
  if (hz == 0 || context_.faults.Has(fault)) {
    return kNever;
  }
  return Now() + (kHandshakeClocks * kSecond + hz - 1) / hz;
}

bool RtcModel::InitMode() const { return init_ && Now() >= initf_at_; }

bool RtcModel::WakeUpWritable() const {
  return (cr_ & rcr::kWute) == 0 && Now() >= wutwf_at_ &&
         !context_.faults.Has(FaultPoint::kRtcWakeUpNeverWritable);
}

Nanos RtcModel::WakeUpPeriod() const {
  const uint64_t hz = rcc_.RtcClockHz();
  if (hz == 0) {
    return kNever;
  }
  const uint32_t sel = rcr::kWuckSel.Get(cr_);
  uint64_t reloads = uint64_t{rtc::wutr::kWut.Get(wutr_)} + 1;
  uint64_t divisor = 0;
  if (sel < kWuckSelSpre) {
    divisor = kWakeUpDivisors[sel];
  } else {
    divisor = (uint64_t{rtc::prer::kPredivA.Get(prer_)} + 1) * (rtc::prer::kPredivS.Get(prer_) + 1);
    reloads += sel >= kWuckSelSpreExtended ? kWutExtension : 0;
  }
  return static_cast<Nanos>(static_cast<unsigned __int128>(reloads) * divisor * kSecond / hz);
}

bool RtcModel::WakeUpFlag() const {
  if (wutf_kept_) {
    return true;
  }
  const Nanos period = WakeUpPeriod();
  if ((cr_ & rcr::kWute) == 0 || period == kNever || period == 0) {
    return false;
  }
  const Nanos now = Now();
  const uint64_t edges = now >= wakeup_start_ ? (now - wakeup_start_) / period : 0;
  return edges > 0 && wakeup_start_ + edges * period > wutf_cleared_at_;
}

uint32_t RtcModel::Icsr() const {
  const Nanos now = Now();
  return kIcsrFixed | (WakeUpWritable() ? icsr::kWutwf : 0U) |
         (!init_ && now >= rsf_at_ ? icsr::kRsf : 0U) | (InitMode() ? icsr::kInitf : 0U) |
         (init_ ? icsr::kInit : 0U) | binary_;
}

Access RtcModel::PeekWord(uint32_t offset, uint32_t& value) const {
  switch (offset) {
    case rtc::kIcsr:
      value = Icsr();
      return Access::kOk;
    case rtc::kPrer:
      value = prer_;
      return Access::kOk;
    case rtc::kWutr:
      value = wutr_;
      return Access::kOk;
    case rtc::kCr:
      value = cr_;
      return Access::kOk;
    case rtc::kPrivcfgr:
      value = privcfgr_;
      return Access::kOk;
    case rtc::kSr:
      value = WakeUpFlag() ? rtc::sr::kWutf : 0U;
      return Access::kOk;
    case rtc::kWpr:
    case rtc::kScr:
      value = 0;
      return Access::kOk;
    default:
      return Access::kNoRegister;
  }
}

void RtcModel::WriteIcsr(uint32_t value) {
  // RSF clears when written 0 and sets again with the next shadow copy.
  const bool rsf_set = !init_ && Now() >= rsf_at_;
  if (rsf_set && (value & icsr::kRsf) == 0) {
    rsf_at_ = Handshake(FaultPoint::kRtcNeverSynchronises);
  }
  if (InitMode()) {
    binary_ = value & kBinaryBits;
  }
  const bool init = (value & icsr::kInit) != 0;
  if (init && !init_) {
    initf_at_ = Handshake(FaultPoint::kRtcNeverInitialises);
  } else if (!init && init_) {
    initf_at_ = kNever;
    rsf_at_ = Handshake(FaultPoint::kRtcNeverSynchronises);
  }
  init_ = init;
}

Access RtcModel::WriteCr(uint32_t value) {
  if ((value & ~kCrModelled) != 0 || (value & rcr::kWutie) != 0) {
    return Access::kNotModelled;  // alarms, time stamps, outputs, every interrupt
  }
  const bool was_running = (cr_ & rcr::kWute) != 0;
  const bool running = (value & rcr::kWute) != 0;
  uint32_t next = value;
  if (!WakeUpWritable()) {
    next = (next & ~rcr::kWuckSel.Mask()) | (cr_ & rcr::kWuckSel.Mask());
  }
  if (running && !was_running) {
    if (rtc::wutr::kWut.Get(wutr_) == 0 && rcr::kWuckSel.Get(next) == kWuckSelRtcDiv2) {
      context_.violation("RTC: wake-up timer started with WUT 0 on the RTC clock / 2");
      return Access::kOk;
    }
    wakeup_start_ = Now();
    wutf_kept_ = false;
  } else if (!running && was_running) {
    wutf_kept_ = WakeUpFlag();
    wutwf_at_ = Handshake(FaultPoint::kRtcWakeUpNeverWritable);
  }
  cr_ = next;
  return Access::kOk;
}

void RtcModel::WriteKey(uint32_t value) {
  const uint32_t key = value & 0xFF;
  if (key == rtc::wpr::kKey1) {
    lock_ = Lock::kFirstKey;
  } else if (key == rtc::wpr::kKey2 && lock_ == Lock::kFirstKey) {
    lock_ = Lock::kOpen;
  } else {
    lock_ = Lock::kLocked;
  }
}

Access RtcModel::WriteWord(uint32_t offset, uint32_t value) {
  uint32_t unused = 0;
  if (PeekWord(offset, unused) == Access::kNoRegister) {
    return Access::kNoRegister;
  }
  if (!pwr_.BackupWritable()) {
    return Access::kOk;  // the backup domain is write-protected: the write is lost
  }
  const bool open = lock_ == Lock::kOpen;
  switch (offset) {
    case rtc::kWpr:
      WriteKey(value);
      return Access::kOk;
    case rtc::kIcsr:
      if (open) {
        WriteIcsr(value);
      }
      return Access::kOk;
    case rtc::kPrer:
      if (open && InitMode()) {
        prer_ = value & (rtc::prer::kPredivA.Mask() | rtc::prer::kPredivS.Mask());
      }
      return Access::kOk;
    case rtc::kWutr:
      if (open && WakeUpWritable()) {
        wutr_ = value & rtc::wutr::kWut.Mask();
      }
      return Access::kOk;
    case rtc::kCr:
      return open ? WriteCr(value) : Access::kOk;
    case rtc::kPrivcfgr:
      if ((value & ~kPrivModelled) != 0) {
        return Access::kNotModelled;
      }
      privcfgr_ = value;
      return Access::kOk;
    case rtc::kScr:
      if ((value & rtc::scr::kCwutf) != 0) {
        wutf_kept_ = false;
        wutf_cleared_at_ = Now();
      }
      return Access::kOk;
    default:
      return Access::kOk;  // SR is read-only
  }
}

std::span<const RegisterRow> RtcModel::Rows() const {
  static constexpr RegisterRow kRows[] = {{"ICSR", rtc::kIcsr},         {"PRER", rtc::kPrer},
                                          {"WUTR", rtc::kWutr},         {"CR", rtc::kCr},
                                          {"PRIVCFGR", rtc::kPrivcfgr}, {"SR", rtc::kSr}};
  return kRows;
}

}  // namespace emu
