#include "Emulator/wba52/rtc_model.h"

namespace emu {

namespace rtc = wba52::rtc;
namespace icsr = rtc::icsr;
namespace rcr = rtc::cr;

namespace {

// ICSR bits 1:0 read as [SR]'s reset value has them; nothing documents them further.
constexpr uint32_t kIcsrFixed = 0x3;
constexpr uint32_t kBinaryBits = icsr::kBin.Mask() | icsr::kBcdu.Mask();
constexpr uint32_t kCrModelled = rcr::kWuckSel.Mask() | rcr::kFmt | rcr::kWute | rcr::kPol |
                                 rcr::kTampalrmPu | rcr::kTampalrmType;
constexpr uint32_t kPrivModelled = rtc::privcfgr::kPriv | rtc::privcfgr::kFeatures;
// WUCKSEL: 0..3 the RTC clock over 16, 8, 4, 2; 4..7 the 1 Hz clock, 6 and 7 with WUT + 2^16.
constexpr uint32_t kWakeUpDivisors[4] = {16, 8, 4, 2};
constexpr uint32_t kWuckSelRtcDiv2 = 3;
constexpr uint32_t kWuckSelSpre = 4;
constexpr uint32_t kWuckSelSpreExtended = 6;
constexpr uint64_t kWutExtension = 1ULL << 16;

}  // namespace

std::span<const RtcModel::Row> RtcModel::Rows() {
  static constexpr uint32_t kPrescalers = rtc::prer::kPredivA.Mask() | rtc::prer::kPredivS.Mask();
  static constexpr Row kRows[] = {
      {.name = "ICSR",
       .offset = rtc::kIcsr,
       .reset = icsr::kResetValue,
       .read = &RtcModel::Icsr,
       .write = &RtcModel::WriteIcsr,
       .lost = &RtcModel::Locked},
      {.name = "PRER",
       .offset = rtc::kPrer,
       .reset = rtc::prer::kResetValue,
       .writable = kPrescalers,
       .lost = &RtcModel::Locked,
       .takes = &RtcModel::InitMode},
      {.name = "WUTR",
       .offset = rtc::kWutr,
       .reset = rtc::wutr::kResetValue,
       .writable = rtc::wutr::kWut.Mask(),
       .lost = &RtcModel::Locked,
       .takes = &RtcModel::WakeUpWritable},
      // Alarms, time stamps, outputs and every interrupt (WUTIE among them) are not modelled.
      {.name = "CR",
       .offset = rtc::kCr,
       .writable = kCrModelled,
       .accepted = kCrModelled,
       .write = &RtcModel::WriteCr,
       .lost = &RtcModel::Locked},
      {.name = "WPR",
       .offset = rtc::kWpr,
       .write = &RtcModel::WriteKey,
       .lost = &RtcModel::BackupLocked,
       .listed = false},
      {.name = "PRIVCFGR",
       .offset = rtc::kPrivcfgr,
       .writable = kPrivModelled,
       .accepted = kPrivModelled,
       .lost = &RtcModel::BackupLocked},
      {.name = "SR", .offset = rtc::kSr, .read = &RtcModel::Sr, .lost = &RtcModel::BackupLocked},
      {.name = "SCR",
       .offset = rtc::kScr,
       .write = &RtcModel::WriteScr,
       .lost = &RtcModel::BackupLocked,
       .listed = false},
  };
  return kRows;
}

RtcModel::RtcModel(const ModelContext& context, const Rcc& rcc, const Pwr& pwr)
    : context_(context), rcc_(rcc), pwr_(pwr) {
  Declare(Rows());
  Reset();
}

void RtcModel::Reset() {
  ResetRegisters();
  lock_ = Lock::kLocked;
  init_ = false;
  initf_at_ = rsf_at_ = kNever;
  binary_ = 0;
  wutwf_at_ = 0;  // writable out of reset
  wakeup_start_ = wutf_cleared_at_ = 0;
  wutf_kept_ = false;
}

Nanos RtcModel::Handshake(FailPoint fault) const {
  const uint32_t hz = rcc_.RtcClockHz();
  if (hz == 0 || context_.failures.Has(fault)) {
    return kNever;
  }
  return Now() + (kHandshakeClocks * kSecond + hz - 1) / hz;
}

bool RtcModel::BackupLocked() const { return !pwr_.BackupWritable(); }

bool RtcModel::Locked() const { return BackupLocked() || lock_ != Lock::kOpen; }

bool RtcModel::InitMode() const { return init_ && Now() >= initf_at_; }

bool RtcModel::WakeUpWritable() const {
  return (Stored(rtc::kCr) & rcr::kWute) == 0 && Now() >= wutwf_at_ &&
         !context_.failures.Has(FailPoint::kRtcWakeUpNeverWritable);
}

Nanos RtcModel::WakeUpPeriod() const {
  const uint64_t hz = rcc_.RtcClockHz();
  if (hz == 0) {
    return kNever;
  }
  const uint32_t sel = rcr::kWuckSel.Get(Stored(rtc::kCr));
  uint64_t reloads = uint64_t{rtc::wutr::kWut.Get(Stored(rtc::kWutr))} + 1;
  uint64_t divisor = 0;
  if (sel < kWuckSelSpre) {
    divisor = kWakeUpDivisors[sel];
  } else {
    divisor = (uint64_t{rtc::prer::kPredivA.Get(Stored(rtc::kPrer))} + 1) *
              (rtc::prer::kPredivS.Get(Stored(rtc::kPrer)) + 1);
    reloads += sel >= kWuckSelSpreExtended ? kWutExtension : 0;
  }
  return static_cast<Nanos>(static_cast<unsigned __int128>(reloads) * divisor * kSecond / hz);
}

bool RtcModel::WakeUpFlag() const {
  if (wutf_kept_) {
    return true;
  }
  const Nanos period = WakeUpPeriod();
  if ((Stored(rtc::kCr) & rcr::kWute) == 0 || period == kNever || period == 0) {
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

uint32_t RtcModel::Sr() const { return WakeUpFlag() ? rtc::sr::kWutf : 0U; }

Access RtcModel::WriteIcsr(uint32_t value) {
  // RSF clears when written 0 and sets again with the next shadow copy.
  const bool rsf_set = !init_ && Now() >= rsf_at_;
  if (rsf_set && (value & icsr::kRsf) == 0) {
    rsf_at_ = Handshake(FailPoint::kRtcNeverSynchronises);
  }
  if (InitMode()) {
    binary_ = value & kBinaryBits;
  }
  const bool init = (value & icsr::kInit) != 0;
  if (init && !init_) {
    initf_at_ = Handshake(FailPoint::kRtcNeverInitialises);
  } else if (!init && init_) {
    initf_at_ = kNever;
    rsf_at_ = Handshake(FailPoint::kRtcNeverSynchronises);
  }
  init_ = init;
  return Access::kOk;
}

Access RtcModel::WriteCr(uint32_t value) {
  const bool was_running = (Stored(rtc::kCr) & rcr::kWute) != 0;
  const bool running = (value & rcr::kWute) != 0;
  uint32_t next = value;
  if (!WakeUpWritable()) {
    next = (next & ~rcr::kWuckSel.Mask()) | (Stored(rtc::kCr) & rcr::kWuckSel.Mask());
  }
  if (running && !was_running) {
    if (rtc::wutr::kWut.Get(Stored(rtc::kWutr)) == 0 &&
        rcr::kWuckSel.Get(next) == kWuckSelRtcDiv2) {
      context_.violation("RTC: wake-up timer started with WUT 0 on the RTC clock / 2");
      return Access::kOk;
    }
    wakeup_start_ = Now();
    wutf_kept_ = false;
  } else if (!running && was_running) {
    wutf_kept_ = WakeUpFlag();
    wutwf_at_ = Handshake(FailPoint::kRtcWakeUpNeverWritable);
  }
  Stored(rtc::kCr) = next;
  return Access::kOk;
}

Access RtcModel::WriteKey(uint32_t value) {
  const uint32_t key = value & 0xFF;
  if (key == rtc::wpr::kKey1) {
    lock_ = Lock::kFirstKey;
  } else if (key == rtc::wpr::kKey2 && lock_ == Lock::kFirstKey) {
    lock_ = Lock::kOpen;
  } else {
    lock_ = Lock::kLocked;
  }
  return Access::kOk;
}

Access RtcModel::WriteScr(uint32_t value) {
  if ((value & rtc::scr::kCwutf) != 0) {
    wutf_kept_ = false;
    wutf_cleared_at_ = Now();
  }
  return Access::kOk;
}

}  // namespace emu
