#pragma once
// An engine's output node: what reaches it is played on the output device (or returned by an
// offline render). Its output format on bus 0 is the device's format while the engine runs.
//
// Threads: the engine's thread; it does nothing on the render thread itself.
#include <memory>

#include "platform/audio/engine/AudioNode.h"
#include "platform/audio/engine/AudioOutputUnit.h"

namespace orvella {

class AudioOutputNode final : public AudioNode {
 public:
  AudioOutputUnit* audioUnit() { return unit_.get(); }

 protected:
  std::uint32_t maximumInputs() const override { return 1; }
  void renderInPlace(AudioBufferList&, std::uint32_t, const AudioTimeStamp&) override {}

 private:
  friend class AudioEngine;
  explicit AudioOutputNode(AudioEngine& engine);
  std::unique_ptr<AudioOutputUnit> unit_;
};

}  // namespace orvella
