// The RTC at register level: calendar set-up, privilege settings and the wake-up timer.
#include "Platform/STM32WBA52/mmio.h"
#include "Platform/STM32WBA52/regs.h"
#include "Platform/STM32WBA52/vendor.h"

using namespace wba52;

// The API calls TAMPALRM_TYPE set "push-pull"; the register descriptions call it open drain.
// The firmware passes it with every output off (OSEL 0, OUT2EN 0), where the type has no effect,
// so the bit is written as given.
static_assert(RTC_OUTPUT_TYPE_PUSHPULL == rtc::cr::kTampalrmType);

namespace {

constexpr uint32_t kOutputBits = rtc::cr::kFmt | rtc::cr::kOsel.Mask() | rtc::cr::kPol |
                                 rtc::cr::kTampalrmPu | rtc::cr::kTampalrmType | rtc::cr::kOut2En;
constexpr uint32_t kBinaryBits = rtc::icsr::kBin.Mask() | rtc::icsr::kBcdu.Mask();

constexpr uint32_t kIcsr = rtc::kBase + rtc::kIcsr;

// The API's values are the register bits in place, so each register's share of the record is
// checked at once against the bits it may set.
bool ValidInit(const RTC_InitTypeDef& init) {
  const uint32_t cr = init.HourFormat | init.OutPut | init.OutPutRemap | init.OutPutPolarity |
                      init.OutPutType | init.OutPutPullUp;
  return (cr & ~kOutputBits) == 0 && ((init.BinMode | init.BinMixBcdU) & ~kBinaryBits) == 0 &&
         rtc::prer::kPredivA.Fits(init.AsynchPrediv) && rtc::prer::kPredivS.Fits(init.SynchPrediv);
}

void Unlock() {
  EnableBackupAccess();
  mmio::Write(rtc::kBase, rtc::kWpr, rtc::wpr::kKey1);
  mmio::Write(rtc::kBase, rtc::kWpr, rtc::wpr::kKey2);
}

void Lock() { mmio::Write(rtc::kBase, rtc::kWpr, rtc::wpr::kLock); }

// The calendar registers change only in initialisation mode, entered once INITF is set.
HAL_StatusTypeDef Calendar(const RTC_InitTypeDef& init) {
  mmio::Set(rtc::kBase, rtc::kIcsr, rtc::icsr::kInit);
  const HAL_StatusTypeDef entered =
      WaitReady(kIcsr, rtc::icsr::kInitf, rtc::icsr::kInitf, kReadyTimeoutMs);
  if (entered != HAL_OK) {
    return entered;
  }
  // The two prescalers take two separate writes, the synchronous one first.
  const uint32_t sync = rtc::prer::kPredivS.Put(init.SynchPrediv);
  mmio::Write(rtc::kBase, rtc::kPrer, sync);
  mmio::Write(rtc::kBase, rtc::kPrer, sync | rtc::prer::kPredivA.Put(init.AsynchPrediv));
  mmio::Modify(rtc::kBase, rtc::kCr, kOutputBits,
               init.HourFormat | init.OutPut | init.OutPutRemap | init.OutPutPolarity |
                   init.OutPutType | init.OutPutPullUp);
  mmio::Modify(rtc::kBase, rtc::kIcsr, kBinaryBits, init.BinMode | init.BinMixBcdU);
  mmio::Clear(rtc::kBase, rtc::kIcsr, rtc::icsr::kInit);
  // Out of initialisation mode the shadow registers hold the new calendar once RSF is set.
  return WaitReady(kIcsr, rtc::icsr::kRsf, rtc::icsr::kRsf, kReadyTimeoutMs);
}

}  // namespace

extern "C" HAL_StatusTypeDef HAL_RTC_Init(RTC_HandleTypeDef* hrtc) {
  if (hrtc == nullptr || hrtc->Instance != RTC || !ValidInit(hrtc->Init)) {
    return HAL_ERROR;
  }
  if (hrtc->State == HAL_RTC_STATE_RESET) {
    HAL_RTC_MspInit(hrtc);  // RTC clock and bus clock
  }
  Unlock();
  const HAL_StatusTypeDef status = Calendar(hrtc->Init);
  Lock();
  if (status == HAL_OK) {
    hrtc->State = HAL_RTC_STATE_READY;
  }
  return status;
}

// RTC_PRIVCFGR from the RTC fields (register bits in place). The tamper, backup-register and
// monotonic-counter settings live in the TAMP block, which this layer does not provide: they
// must stay 0, their reset state.
extern "C" HAL_StatusTypeDef HAL_RTCEx_PrivilegeModeSet(
    RTC_HandleTypeDef* hrtc, const RTC_PrivilegeStateTypeDef* privilegeState) {
  if (hrtc == nullptr || privilegeState == nullptr) {
    return HAL_ERROR;
  }
  const RTC_PrivilegeStateTypeDef& p = *privilegeState;
  const uint32_t privcfgr = p.rtcPrivilegeFull | p.rtcPrivilegeFeatures;
  if ((privcfgr & ~(rtc::privcfgr::kPriv | rtc::privcfgr::kFeatures)) != 0 ||
      (p.tampPrivilegeFull | p.backupRegisterPrivZone | p.backupRegisterStartZone2 |
       p.backupRegisterStartZone3 | p.MonotonicCounterPrivilege) != 0) {
    return HAL_ERROR;
  }
  Unlock();
  mmio::Write(rtc::kBase, rtc::kPrivcfgr, privcfgr);
  Lock();
  return HAL_OK;
}

// The wake-up timer without its interrupt: stopped, reloaded once WUTWF allows it, restarted.
extern "C" HAL_StatusTypeDef HAL_RTCEx_SetWakeUpTimer(RTC_HandleTypeDef* hrtc,
                                                      uint32_t WakeUpCounter,
                                                      uint32_t WakeUpClock) {
  if (hrtc == nullptr || hrtc->State != HAL_RTC_STATE_READY ||
      !rtc::wutr::kWut.Fits(WakeUpCounter) || !rtc::cr::kWuckSel.Fits(WakeUpClock)) {
    return HAL_ERROR;
  }
  Unlock();
  mmio::Clear(rtc::kBase, rtc::kCr, rtc::cr::kWute | rtc::cr::kWutie);
  if (WaitReady(kIcsr, rtc::icsr::kWutwf, rtc::icsr::kWutwf, kReadyTimeoutMs) != HAL_OK) {
    Lock();
    return HAL_TIMEOUT;
  }
  mmio::Write(rtc::kBase, rtc::kScr, rtc::scr::kCwutf);
  mmio::Write(rtc::kBase, rtc::kWutr, rtc::wutr::kWut.Put(WakeUpCounter));
  mmio::Modify(rtc::kBase, rtc::kCr, rtc::cr::kWuckSel.Mask(),
               rtc::cr::kWuckSel.Put(WakeUpClock) | rtc::cr::kWute);
  Lock();
  return HAL_OK;
}
