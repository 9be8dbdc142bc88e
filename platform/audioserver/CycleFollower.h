#pragma once
// Where a node's cycle lies on the driver's time line when another driver runs the node's graph:
// the followed graph's cycles in a row, restarted at the present when they are far off it (an
// overload, or a foreign clock that drifted), and also when they stay more than a quantum off it
// for half a second (a glitch that left them behind or ahead by a few cycles). Every frame a cycle
// is off the driver's time line is delay, or audio read before it was written; so after a glitch
// the delay returns to its steady value within a second instead of staying where it was left.
//
// Threads: one (the node's data thread). Nothing allocates.
#include <cstdint>
#include <limits>

namespace orvella::audioserver {

class CycleFollower {
 public:
  // Cycles further off than this many quanta restart at once.
  static constexpr std::int64_t kMaxOffQuanta = 8;
  // Frames a cycle must stay more than a quantum off before it is set right (0.5 s at 48 kHz).
  static constexpr std::int64_t kWindowFrames = 24000;

  // The sample time of a cycle of `frames` frames that would lie at `planned` (right after the
  // previous one), `now` being the driver's sample time now.
  std::int64_t place(std::int64_t planned, double now, std::uint32_t frames);

 private:
  double windowLowest_ = std::numeric_limits<double>::infinity();  // the smallest |offset| this window
  std::int64_t windowFrames_ = 0;
};

// Where a cycle lies when the node's own timer drives its graph: at the grid point the timer fired
// for. After a stall the timer fires the points it missed in a burst and the graph's cycles follow,
// one per point; the first of them belongs to the earliest missed point, not to the latest (taking
// the latest would leave a hole in the ring and put the next cycle over another).
//
// Threads: one (the node's data thread). Nothing allocates.
class TimerCycles {
 public:
  // The sample time of a cycle of `frames` frames, `tick` being the grid point the timer fired for
  // last and `next` the sample right after the previous cycle.
  std::int64_t place(std::int64_t tick, std::int64_t next, std::uint32_t frames);
  // The timer starts on a new grid: the previous cycles say nothing about it.
  void restart() { lastTick_ = kNoTick; }

 private:
  static constexpr std::int64_t kNoTick = std::numeric_limits<std::int64_t>::min();
  std::int64_t lastTick_ = kNoTick;  // the grid point of the last cycle placed at a new one
};

}  // namespace orvella::audioserver
