// The auto-level rider's steps on synthetic tick peaks.
#include "app/audio/AutoLevelRider.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace orvella {
namespace {

// Feeds `history` tick peaks (each with the scalar held at 0.5), then `peak`, and returns the
// scalar the last step asks for, or 0.5 when it holds.
float afterHistory(const std::vector<float>& history, float peak) {
  // A fresh rider per call, so each case's gate comes only from its own history plus the final
  // peak.
  AutoLevelRider rider;
  for (float h : history) rider.step(h, 0.5f);
  return rider.step(peak, 0.5f).value_or(0.5f);
}

// Worked case: history {-60} gives a gate of max(-42, -48) = -42. So -30 lies above the gate and
// below -20, and raises 0.5 to 0.52. A peak of -3 exceeds -6 and lowers it to 0.44.
TEST(AutoLevelRiderTest, StepsByTheTickPeakAgainstTheGate) {
  struct Case {
    const char* name;
    std::vector<float> history;
    float peak;
    float expected;
  } cases[] = {
      {"loud peak lowers", {}, -3, 0.44f},
      {"just above -6 lowers", {-60}, -5.99f, 0.44f},
      {"exactly -6 holds", {-60}, -6, 0.5f},
      {"exactly -20 holds", {-60}, -20, 0.5f},
      {"inside the -20...-6 band holds", {-60}, -12, 0.5f},
      {"quiet speech over a quiet floor raises", {-60}, -30, 0.52f},
      {"just below -20 raises", {-60}, -20.01f, 0.52f},
      {"the same level every tick holds (gate -18)", std::vector<float>(11, -30), -30, 0.5f},
      {"12 dB above a -40 floor holds (gate -28)", {-40}, -35, 0.5f},
      {"exactly at the gate holds (gate -28)", {-40}, -28, 0.5f},
      {"just above the gate raises (gate -28)", {-40}, -27.99f, 0.52f},
      {"not above the -42 floor holds", {-120}, -42, 0.5f},
      {"silence never raises", {}, -120, 0.5f},
      {"a first tick alone never raises (it is its own window's minimum)", {}, -41, 0.5f},
  };
  // EXPECT_FLOAT_EQ allows for float rounding in results such as 0.5 - 0.06.
  for (const auto& c : cases) EXPECT_FLOAT_EQ(afterHistory(c.history, c.peak), c.expected) << c.name;
}

// Traces the window. A -90 tick and then ten -30 ticks keep the gate at -42. The twelfth tick
// fills the window, and the thirteenth pushes -90 out, so the gate rises to -18.
TEST(AutoLevelRiderTest, TheWindowHoldsTheTwelveMostRecentTickPeaksCurrentIncluded) {
  AutoLevelRider rider;
  EXPECT_FLOAT_EQ(rider.gate(), -42) << "an empty window's gate is the floor";
  rider.step(-90, 0.5f);  // the quietest, and the first to leave
  for (int i = 0; i < 10; ++i) rider.step(-30, 0.5f);
  EXPECT_EQ(rider.window().size(), 11u);
  EXPECT_FLOAT_EQ(rider.gate(), -42);
  EXPECT_EQ(rider.step(-29, 0.5f), 0.52f) << "the -90 tick is still in the window: gate -42";
  EXPECT_EQ(rider.window().size(), 12u);
  EXPECT_EQ(rider.step(-29, 0.5f), std::nullopt) << "the -90 tick left: gate -30 + 12 = -18";
  EXPECT_EQ(rider.window().size(), 12u);
  EXPECT_EQ(rider.window().front(), -30);
}

// Six 0.06 lowering steps from 0.3 total 0.36, so the clamped gain ends at 0.
TEST(AutoLevelRiderTest, LoudTicksWalkTheScalarDownWithoutALowerBoundOfTheirOwn) {
  AutoLevelRider rider;
  float gain = 0.3f;
  for (int i = 0; i < 6; ++i) gain = std::max(0.0f, rider.step(-3, gain).value());  // as the gain setter clamps
  EXPECT_FLOAT_EQ(gain, 0.0f);
  EXPECT_FLOAT_EQ(rider.step(-3, 0).value(), -0.06f) << "at 0 the rider keeps asking; the setter clamps";
}

}  // namespace
}  // namespace orvella
