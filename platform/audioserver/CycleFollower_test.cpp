#include "platform/audioserver/CycleFollower.h"

#include <gtest/gtest.h>

#include <cmath>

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

}  // namespace
}  // namespace orvella::audioserver
