#pragma once
// The sending side's picture of a peer's frame slots: which shared memory each slot holds, so a
// buffer's descriptor crosses only the first time (and again after its slot was reused).
//
// Threads: not thread-safe; its owner guards it.
#include <array>
#include <cstdint>

#include "platform/mediaio/MediaIOProtocol.h"

namespace orvella {

class MediaIOFrameSlotSender {
 public:
  struct Assignment {
    std::uint32_t slot = 0;
    bool sendDescriptor = false;
  };
  // The slot for this memory: the one holding it, else the least recently used one (whose
  // memory the peer is then to replace, so the descriptor must go along).
  Assignment assign(std::uint64_t memoryID);
  // The message that was to fill the slot never left: the peer's slot is unknown now.
  void forget(std::uint32_t slot);

 private:
  struct Slot {
    std::uint64_t memoryID = 0;
    std::uint64_t lastUse = 0;
  };
  std::array<Slot, kMediaIOFrameSlotCount> slots_{};
  std::uint64_t clock_ = 0;
};

}  // namespace orvella
