#pragma once
// A debugging aid of the 0.7 s tick: while enabled (the setting "clickSuppressorDebug" or the
// launch argument "--click-debug"), it takes the click suppressor's statistics from the noise
// chain and writes them to the debug log: at once when anything happened, else every tenth tick
// that carried audio.
//
// Threads: the main thread only. The noise chain's lock is taken (inside takeClickStats) only
// for the copy and reset of the statistics.
#include <cstdint>
#include <optional>
#include <string>

#include "app/audio/ClickSuppressorStats.h"

namespace orvella {

class NoiseChain;

class ClickStatisticsLogger {
 public:
  // Enabled by the setting or the launch argument, both read on every call.
  static bool enabled();

  // One tick. `active`: click suppression is on and the processing engine exists. Leaves the
  // statistics untouched when disabled or inactive.
  void tick(NoiseChain& chain, bool active);

  // The line for a tick's statistics, or none when it writes nothing; counts the tick when the
  // statistics held a block.
  std::optional<std::string> lineFor(const ClickSuppressorStats& stats);

  std::int64_t ticksWithBlocks() const { return clickStatsTick_; }

 private:
  std::int64_t clickStatsTick_ = 0;
};

}  // namespace orvella
