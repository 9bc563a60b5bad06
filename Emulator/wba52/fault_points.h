// Register-level faults that a run can inject, each by name: a peripheral that never reports
// ready. The firmware's readiness waits time out on them, so each one shows an Error_Handler path
// of the image.
#ifndef EMU_FAULT_POINTS_H
#define EMU_FAULT_POINTS_H

#include <bitset>
#include <optional>
#include <span>
#include <string_view>

namespace emu {

enum class FaultPoint {
  kHseNeverReady,
  kLsiNeverReady,
  kPll1NeverLocks,
  kVoltageScalingNeverReady,
  kClockSwitchStuck,
  kUartNeverAcknowledges,
  kRtcNeverInitialises,
  kRtcNeverSynchronises,
  kRtcWakeUpNeverWritable,
  kIcacheBusy,
};
constexpr std::size_t kFaultPointCount = 10;

struct FaultPointInfo {
  FaultPoint point;
  std::string_view name;  // for the command line
  std::string_view what;  // for --help
};

// Every fault point, in the enumeration's order.
std::span<const FaultPointInfo> FaultPoints();
std::optional<FaultPoint> FindFaultPoint(std::string_view name);

// The faults a run injects; none by default.
class InjectedFaults {
 public:
  void Add(FaultPoint point) { set_.set(Index(point)); }
  bool Has(FaultPoint point) const { return set_.test(Index(point)); }

 private:
  static std::size_t Index(FaultPoint point) { return static_cast<std::size_t>(point); }
  std::bitset<kFaultPointCount> set_;
};

}  // namespace emu

#endif  // EMU_FAULT_POINTS_H
