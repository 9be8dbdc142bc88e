/*
 * Turns the click suppressor's collected statistics into at most one debug-log line per tick.
 * tick() checks the switch and the active flag before it takes the chain's statistics, which also
 * resets them. lineFor() then decides whether the tick is worth writing and formats the line. Its
 * tick counter advances only for statistics that held at least one block, so the every-tenth rule
 * counts only ticks that carried audio.
 */
#include "app/audio/ClickStatisticsLogger.h"

#include <cstdio>

#include "app/audio/NoiseChain.h"
#include "app/shell/DebugLog.h"
#include "platform/defaults/DefaultsStore.h"

namespace orvella {
namespace {

// The suppressor's fire ratio and high-frequency tilt threshold, printed for comparison.
constexpr double kFireRatio = 3.0;
constexpr double kClickTilt = 0.25;

}  // namespace

bool ClickStatisticsLogger::enabled() {
  return DefaultsStore::standard().boolForKey("clickSuppressorDebug") || LaunchArguments::contains("--click-debug");
}

void ClickStatisticsLogger::tick(NoiseChain& chain, bool active) {
  if (!enabled() || !active) return;
  if (auto line = lineFor(chain.takeClickStats())) DebugLog::log(*line);
}

std::optional<std::string> ClickStatisticsLogger::lineFor(const ClickSuppressorStats& s) {
  if (s.blocks < 1) return std::nullopt;
  ++clickStatsTick_;
  // A ratio of 1.0 or more writes at once. A NaN ratio fails the >= test and so counts as quiet.
  if (s.fires < 1 && s.sustainHolds < 1 && s.disarmedHits < 1 && !(s.maxJumpRatio >= 1.0f) && clickStatsTick_ % 10 != 0) {
    return std::nullopt;
  }
  char line[256];
  std::snprintf(line, sizeof line,
                "click-suppressor: fires=%d speechHolds=%d disarmed=%d maxJump=%.1fx (fire \u2265%.0fx) tiltAtMax=%.2f "
                "(HF-click \u2265%.2f) blocks=%d",
                static_cast<int>(s.fires), static_cast<int>(s.sustainHolds), static_cast<int>(s.disarmedHits),
                static_cast<double>(s.maxJumpRatio), kFireRatio, static_cast<double>(s.tiltAtMaxJump), kClickTilt,
                static_cast<int>(s.blocks));
  return std::string(line);
}

}  // namespace orvella
