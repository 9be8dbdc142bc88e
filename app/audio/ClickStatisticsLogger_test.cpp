// The click-statistics log: when it writes, what it writes, and what it leaves alone.
#include "app/audio/ClickStatisticsLogger.h"

#include <gtest/gtest.h>

#include "app/audio/NoiseChain.h"
#include "platform/defaults/DefaultsStore.h"

namespace orvella {
namespace {

// Audio with no event: 17 blocks and a jump ratio under 1.0, so lineFor writes only on every tenth
// counted tick.
ClickSuppressorStats quiet(std::int64_t blocks = 17) {
  ClickSuppressorStats s;
  s.blocks = blocks;
  s.maxJumpRatio = 0.4f;
  s.tiltAtMaxJump = 0.1f;
  return s;
}

TEST(ClickStatisticsLoggerTest, AQuietRunWritesEveryTenthTickThatCarriedAudio) {
  ClickStatisticsLogger logger;
  std::vector<int> written;
  // Of ticks 1 to 40, the 13 multiples of three carry no block, leaving 27 counted. The 10th
  // counted tick is tick 14 (1, 2, 4, 5, 7, 8, 10, 11, 13, 14), and the 20th is tick 29.
  for (int tick = 1; tick <= 40; ++tick) {
    // Every third tick carries no block: it neither writes nor counts.
    if (tick % 3 == 0) {
      EXPECT_FALSE(logger.lineFor(quiet(0)));
      continue;
    }
    if (logger.lineFor(quiet())) written.push_back(tick);
  }
  EXPECT_EQ(logger.ticksWithBlocks(), 27);
  EXPECT_EQ(written, (std::vector<int>{14, 29})) << "the 10th and 20th ticks that carried audio";
}

TEST(ClickStatisticsLoggerTest, AnyEventWritesAtOnce) {
  // Each case uses a fresh logger whose count becomes 1, never a tenth tick, so only the event
  // itself can make it write.
  auto with = [](auto change) {
    ClickSuppressorStats s = quiet();
    change(s);
    return ClickStatisticsLogger().lineFor(s).has_value();
  };
  EXPECT_TRUE(with([](auto& s) { s.fires = 1; }));
  EXPECT_TRUE(with([](auto& s) { s.sustainHolds = 1; }));
  EXPECT_TRUE(with([](auto& s) { s.disarmedHits = 1; }));
  EXPECT_TRUE(with([](auto& s) { s.maxJumpRatio = 1.0f; }));
  // Just under the 1.0 threshold, with no counter set, the tick stays silent.
  EXPECT_FALSE(with([](auto& s) { s.maxJumpRatio = 0.99f; }));
}

TEST(ClickStatisticsLoggerTest, TheLineFollowsItsFormat) {
  ClickSuppressorStats s;
  s.blocks = 23;
  s.fires = 2;
  s.sustainHolds = 1;
  s.disarmedHits = 4;
  s.maxJumpRatio = 5.46f;
  s.tiltAtMaxJump = 0.318f;
  // %.1f rounds 5.46 to 5.5 and %.2f rounds 0.318 to 0.32, while %.0f prints the fire ratio as 3.
  EXPECT_EQ(ClickStatisticsLogger().lineFor(s).value(),
            "click-suppressor: fires=2 speechHolds=1 disarmed=4 maxJump=5.5x (fire \u22653x) tiltAtMax=0.32 "
            "(HF-click \u22650.25) blocks=23");
}

TEST(ClickStatisticsLoggerTest, TakesTheChainsStatisticsOnlyWhenEnabledAndActive) {
  // An empty in-memory store and no launch arguments leave debugging off.
  DefaultsStore::setStandard(std::make_shared<MemoryDefaults>());
  LaunchArguments::set(std::vector<std::string>{});
  NoiseChain chain;
  chain.setClickStats(quiet());
  ClickStatisticsLogger logger;

  logger.tick(chain, true);
  EXPECT_EQ(chain.clickStats(), quiet()) << "debugging off: untouched";

  LaunchArguments::set(std::vector<std::string>{"Orvella", "--click-debug=1"});
  EXPECT_FALSE(ClickStatisticsLogger::enabled()) << "the argument must match as a whole";
  LaunchArguments::set(std::vector<std::string>{"Orvella", "--click-debug"});
  EXPECT_TRUE(ClickStatisticsLogger::enabled());
  logger.tick(chain, false);
  EXPECT_EQ(chain.clickStats(), quiet()) << "no suppression or no engine: untouched";

  logger.tick(chain, true);
  // The statistics were taken even though this first counted tick wrote nothing, and their 17
  // blocks counted once.
  EXPECT_EQ(chain.clickStats(), ClickSuppressorStats{}) << "taken and reset";
  EXPECT_EQ(logger.ticksWithBlocks(), 1);

  LaunchArguments::set(std::vector<std::string>{});
  // The setting alone, with no launch argument, enables it too.
  DefaultsStore::standard().setBool("clickSuppressorDebug", true);
  EXPECT_TRUE(ClickStatisticsLogger::enabled());
}

}  // namespace
}  // namespace orvella
