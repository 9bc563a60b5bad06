#include "Emulator/wba52/fail_points.h"

#include <array>

namespace emu {

namespace {

constexpr std::array<FailPointInfo, kFailPointCount> kPoints = {{
    {FailPoint::kHseNeverReady, "hse-never-ready", "the 32 MHz crystal never starts (HSERDY)"},
    {FailPoint::kLsiNeverReady, "lsi-never-ready",
     "the low-speed oscillator never starts (LSI1RDY)"},
    {FailPoint::kPll1NeverLocks, "pll1-never-locks", "PLL1 never locks (PLL1RDY)"},
    {FailPoint::kVoltageScalingNeverReady, "voltage-scaling-never-ready",
     "the regulator never reaches its new range (VOSRDY)"},
    {FailPoint::kClockSwitchStuck, "clock-switch-stuck",
     "the system clock never switches to the source selected (SWS)"},
    {FailPoint::kUartNeverAcknowledges, "uart-never-acknowledges",
     "USART1 and LPUART1 never acknowledge their transmitter and receiver (TEACK, REACK)"},
    {FailPoint::kRtcNeverInitialises, "rtc-never-initialises",
     "the RTC never enters initialisation mode (INITF)"},
    {FailPoint::kRtcNeverSynchronises, "rtc-never-synchronises",
     "the RTC's shadow registers never synchronise (RSF)"},
    {FailPoint::kRtcWakeUpNeverWritable, "rtc-wakeup-never-writable",
     "the RTC's wake-up timer never allows a new reload value (WUTWF)"},
    {FailPoint::kIcacheBusy, "icache-busy", "the instruction cache stays busy (BUSYF)"},
}};

constexpr bool InEnumerationOrder() {
  for (std::size_t i = 0; i < kPoints.size(); ++i) {
    if (static_cast<std::size_t>(kPoints[i].point) != i) {
      return false;
    }
  }
  return true;
}
static_assert(InEnumerationOrder(), "one row per FailPoint, in the enumeration's order");

}  // namespace

std::span<const FailPointInfo> FailPoints() { return kPoints; }

std::optional<FailPoint> FindFailPoint(std::string_view name) {
  for (const FailPointInfo& info : kPoints) {
    if (info.name == name) {
      return info.point;
    }
  }
  return std::nullopt;
}

}  // namespace emu
