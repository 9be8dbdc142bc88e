#pragma once
// What the click detector saw since its statistics were last collected.
#include <cstdint>

namespace orvella {

struct ClickSuppressorStats {
  std::int64_t blocks = 0;        // blocks the detector examined
  std::int64_t fires = 0;         // ducks started
  std::int64_t sustainHolds = 0;  // flagged blocks judged to be sustained sound
  std::int64_t disarmedHits = 0;  // flagged blocks while disarmed
  float maxJumpRatio = 0;         // largest high-band flux ratio seen
  float tiltAtMaxJump = 0;        // the tilt of that block

  // Adds the counters; takes the largest jump (and its tilt) only when strictly larger.
  void merge(const ClickSuppressorStats& other) {
    blocks += other.blocks;
    fires += other.fires;
    sustainHolds += other.sustainHolds;
    disarmedHits += other.disarmedHits;
    if (other.maxJumpRatio > maxJumpRatio) {
      maxJumpRatio = other.maxJumpRatio;
      tiltAtMaxJump = other.tiltAtMaxJump;
    }
  }

  friend bool operator==(const ClickSuppressorStats&, const ClickSuppressorStats&) = default;
};

}  // namespace orvella
