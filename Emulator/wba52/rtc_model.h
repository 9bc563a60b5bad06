// The RTC [regs.h rtc] as the firmware uses it: the initialisation handshake (INIT, INITF, the
// prescalers, RSF), the privilege settings and the wake-up timer with its flag, without its
// interrupt.
//
// Every write needs the backup domain open (PWR DBP) and, for ICSR, PRER, WUTR and CR, the key
// sequence in WPR; a write without them is lost, as on the chip. The handshakes run on the RTC
// clock that RCC selects: INITF two RTC clock periods after INIT, RSF two after leaving
// initialisation mode, WUTWF two after clearing WUTE; without an RTC clock they never come. The
// prescalers take writes only in initialisation mode, the reload value only while WUTWF is set.
// WUTF is set every (WUT + 1) periods of the wake-up clock while WUTE is set, worked out when read.
// The calendar registers, alarms, time stamps, outputs and every RTC interrupt are not modelled.
#ifndef EMU_RTC_MODEL_H
#define EMU_RTC_MODEL_H

#include "Emulator/cpu/register_file.h"
#include "Emulator/wba52/model_context.h"
#include "Emulator/wba52/pwr.h"
#include "Emulator/wba52/rcc.h"

namespace emu {

class RtcModel : public RegisterFile<RtcModel> {
 public:
  static constexpr uint32_t kHandshakeClocks = 2;

  RtcModel(const ModelContext& context, const Rcc& rcc, const Pwr& pwr);
  void Reset();

 private:
  static std::span<const Row> Rows();
  Nanos Now() const { return context_.time.Now(); }
  // Every write is lost while the backup domain is write-protected, and those to ICSR, PRER,
  // WUTR and CR also without the key sequence.
  bool BackupLocked() const;
  bool Locked() const;
  // When `fault` is not injected, kHandshakeClocks RTC clock periods from now; else never.
  Nanos Handshake(FailPoint fault) const;
  bool InitMode() const;
  bool WakeUpWritable() const;
  bool WakeUpFlag() const;
  Nanos WakeUpPeriod() const;
  uint32_t Icsr() const;
  uint32_t Sr() const;
  Access WriteIcsr(uint32_t value);
  Access WriteCr(uint32_t value);
  Access WriteKey(uint32_t value);
  Access WriteScr(uint32_t value);

  const ModelContext& context_;
  const Rcc& rcc_;
  const Pwr& pwr_;
  enum class Lock { kLocked, kFirstKey, kOpen } lock_ = Lock::kLocked;
  bool init_ = false;
  Nanos initf_at_ = kNever;
  Nanos rsf_at_ = kNever;
  uint32_t binary_ = 0;  // BIN and BCDU as written
  Nanos wutwf_at_ = 0;
  Nanos wakeup_start_ = 0;
  Nanos wutf_cleared_at_ = 0;
  bool wutf_kept_ = false;  // WUTF as it stood when the timer stopped
};

}  // namespace emu

#endif  // EMU_RTC_MODEL_H
