#include "platform/audioserver/CycleFollower.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace orvella::audioserver {
namespace {

// A followed graph's cycles of 1024 frames, each planned right after the previous one, while the
// driver's time line runs on; a glitch moves the graph's cycles off it by some frames. Whatever the
// glitch, within a second the cycles lie within a quantum of the driver's time line again, and the
// small wander of a cycle's wake-up never moves them.
TEST(CycleFollower, AfterAGlitchTheCyclesComeBackToTheDriversTimeLineWithinASecond) {
  constexpr std::uint32_t kQuantum = 1024;
  struct Case {
    const char* name;
    std::int64_t glitch;  // frames the followed cycles end up off the driver's time line
    bool moved;           // whether the cycles are set right at all
  };
  for (const Case c : {Case{"no glitch, only the wake-up's wander", 0, false},
                       Case{"half a quantum behind", -512, false},
                       Case{"one and a half quanta behind", -1536, true},
                       Case{"three quanta behind", -3 * 1024, true},
                       Case{"five quanta ahead", 5 * 1024, true},
                       Case{"twenty quanta behind", -20 * 1024, true}}) {
    SCOPED_TRACE(c.name);
    CycleFollower follower;
    double now = 1e6;
    std::int64_t planned = 0;
    int resyncs = 0;
    auto cycle = [&](double wander) {
      const std::int64_t sample = follower.place(planned, now + wander, kQuantum);
      resyncs += sample != planned;
      planned = sample + kQuantum;
      now += kQuantum;
    };
    cycle(0);  // the first cycle starts at the present
    ASSERT_EQ(planned - kQuantum, std::int64_t(now - kQuantum));
    resyncs = 0;
    for (int i = 0; i < 100; ++i) cycle((i % 3 - 1) * 300.0);  // wakes up to 300 frames early or late
    EXPECT_EQ(resyncs, 0) << "the wake-up's wander moved the cycles";
    planned += c.glitch;
    for (int i = 0; i < 47; ++i) cycle(0);  // one second
    EXPECT_LE(std::abs(double(planned) - now), double(kQuantum)) << "still off after a second";
    EXPECT_EQ(resyncs, c.moved ? 1 : 0);
  }
}

// A node whose own timer drives its graph: each cycle is placed from the grid point the timer fired
// for last. After a stall the timer fires the missed points in a burst and the graph's cycles come
// after it; they fill the missed points in order. A cycle the graph never ran stays a hole, and a
// stall far longer than the ring's margin starts again at the present.
TEST(TimerCycles, CyclesAfterAStallFillTheGridPointsTheTimerMissed) {
  constexpr std::int64_t n = 1024, g = 96 * n;
  struct Case {
    const char* name;
    std::vector<std::int64_t> ticks;   // the timer's last grid point at each cycle
    std::vector<std::int64_t> placed;  // where each cycle lies
  };
  const Case cases[] = {
      {"steady", {g, g + n, g + 2 * n}, {g, g + n, g + 2 * n}},
      {"a stall of one point: two cycles after the burst",
       {g, g + n, g + 3 * n, g + 3 * n, g + 4 * n},
       {g, g + n, g + 2 * n, g + 3 * n, g + 4 * n}},
      {"a stall of three points", {g, g + 4 * n, g + 4 * n, g + 4 * n, g + 4 * n, g + 5 * n},
       {g, g + n, g + 2 * n, g + 3 * n, g + 4 * n, g + 5 * n}},
      {"the graph ran one cycle for two points: a hole, then the grid",
       {g, g + 2 * n, g + 3 * n},
       {g, g + n, g + 3 * n}},
      {"a stall of exactly eight points, as far as the ring's margin reaches: still filled in order",
       {g, g + 9 * n, g + 9 * n, g + 9 * n, g + 9 * n, g + 9 * n, g + 9 * n, g + 9 * n, g + 9 * n, g + 9 * n, g + 10 * n},
       {g, g + n, g + 2 * n, g + 3 * n, g + 4 * n, g + 5 * n, g + 6 * n, g + 7 * n, g + 8 * n, g + 9 * n, g + 10 * n}},
      {"a stall longer than eight quanta starts at the present", {g, g + 20 * n, g + 21 * n},
       {g, g + 20 * n, g + 21 * n}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TimerCycles cycles;
    std::int64_t next = 0;  // nothing placed yet
    std::vector<std::int64_t> placed;
    for (const std::int64_t tick : c.ticks) {
      placed.push_back(cycles.place(tick, next, n));
      next = placed.back() + n;
    }
    EXPECT_EQ(placed, c.placed);
  }

  // A timer started again on a new grid takes its first point, wherever the last cycle was.
  TimerCycles cycles;
  EXPECT_EQ(cycles.place(g, 0, n), g);
  EXPECT_EQ(cycles.place(g + n, g + n, n), g + n);
  cycles.restart();
  EXPECT_EQ(cycles.place(g + 4 * n, g + 2 * n, n), g + 4 * n);
}

}  // namespace
}  // namespace orvella::audioserver
