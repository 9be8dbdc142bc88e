#pragma once
// The auto-level rider: once per 0.7 s tick it looks at the loudest processed peak of the tick
// and nudges the input device's volume scalar so that speech peaks stay between the gate and
// −20 dBFS and never exceed −6 dBFS. Above −6 the scalar goes down by 0.06; above the gate and
// below −20 it goes up by 0.02; otherwise it holds. The gate lies 12 dB above the quietest of the
// last 12 tick peaks and never below −42, so that background noise alone never raises the gain.
//
// Threads: the main thread only (a plain value).
#include <cstddef>
#include <deque>
#include <optional>

namespace orvella {

class AutoLevelRider {
 public:
  static constexpr std::size_t kWindowTicks = 12;
  static constexpr float kLowerStep = 0.06f;
  static constexpr float kRaiseStep = 0.02f;

  // Adds the tick's peak to the window and returns the scalar to write (unclamped; the gain
  // setter clamps), or none when the gain holds. `gain` is the scalar in force.
  std::optional<float> step(float tickPeakDB, float gain);

  // The gate the window gives now: max(−42, quietest tick peak + 12).
  float gate() const;
  const std::deque<float>& window() const { return window_; }

 private:
  std::deque<float> window_;
};

}  // namespace orvella
