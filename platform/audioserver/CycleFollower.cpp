/*
 * Places each cycle of a followed graph at its planned sample time unless it has drifted off the
 * driver's time line, and places timer-driven cycles on their grid point, filling points a stall
 * skipped.
 */
#include "platform/audioserver/CycleFollower.h"

#include <algorithm>
#include <cmath>

namespace orvella::audioserver {

std::int64_t CycleFollower::place(std::int64_t planned, double now, std::uint32_t frames) {
  const double offset = std::fabs(double(planned) - now);
  bool resync = offset > double(kMaxOffQuanta * frames);
  if (!resync) {
    windowLowest_ = std::min(windowLowest_, offset);
    windowFrames_ += frames;
    if (windowFrames_ >= kWindowFrames) {
      // With 1024-frame cycles a window closes after 24 cycles (24576 frames); an offset of 1536
      // on every cycle then resyncs, while 512 does not.
      resync = windowLowest_ > double(frames);
      windowLowest_ = std::numeric_limits<double>::infinity();
      windowFrames_ = 0;
    }
  }
  if (!resync) return planned;
  windowLowest_ = std::numeric_limits<double>::infinity();
  windowFrames_ = 0;
  return static_cast<std::int64_t>(std::floor(now));
}

std::int64_t TimerCycles::place(std::int64_t tick, std::int64_t next, std::uint32_t frames) {
  if (tick == lastTick_) return next;  // a later cycle of a burst
  // Example: last tick g+n, tick g+3n, next g+2n; the gap of 2n is within 8 quanta, so the cycle
  // fills g+2n.
  const bool missedPoint = lastTick_ != kNoTick && next > lastTick_ && next < tick &&
                           tick - next <= CycleFollower::kMaxOffQuanta * std::int64_t(frames);
  lastTick_ = tick;
  return missedPoint ? next : tick;
}

}  // namespace orvella::audioserver
