// Register-level failures that a run can inject (--fail with --image), each by name: a
// peripheral that never reports ready. The firmware's readiness waits time out on them, so each one
// shows an Error_Handler path of the image.
#ifndef EMU_FAIL_POINTS_H
#define EMU_FAIL_POINTS_H

#include <bitset>
#include <optional>
#include <span>
#include <string_view>

namespace emu {

enum class FailPoint {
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
constexpr std::size_t kFailPointCount = 10;

struct FailPointInfo {
  FailPoint point;
  std::string_view name;  // for the command line
  std::string_view what;  // for --help
};

// Every fail point, in the enumeration's order.
std::span<const FailPointInfo> FailPoints();
std::optional<FailPoint> FindFailPoint(std::string_view name);

// The failures a run injects; none by default.
class InjectedFailures {
 public:
  void Add(FailPoint point) { set_.set(Index(point)); }
  bool Has(FailPoint point) const { return set_.test(Index(point)); }

 private:
  static std::size_t Index(FailPoint point) { return static_cast<std::size_t>(point); }
  std::bitset<kFailPointCount> set_;
};

}  // namespace emu

#endif  // EMU_FAIL_POINTS_H
