#pragma once
// A source node: its render block fills the node's buffers (non-interleaved, zeroed before the
// call) with frameCount frames of the node's format. A status other than 0 plays silence.
//
// Threads: the render block runs on the render thread.
#include <functional>

#include "platform/audio/engine/AudioNode.h"

namespace orvella {

using AudioSourceNodeRenderBlock = std::function<OSStatus(bool& isSilence, const AudioTimeStamp& when,
                                                          std::uint32_t frameCount, AudioBufferList* output)>;

class AudioSourceNode final : public AudioNode {
 public:
  AudioSourceNode(AudioFormat format, AudioSourceNodeRenderBlock block);
  const AudioFormat& format() const { return format_; }

 protected:
  std::uint32_t maximumInputs() const override { return 0; }
  void renderInPlace(AudioBufferList& io, std::uint32_t frames, const AudioTimeStamp& when) override;

 private:
  const AudioFormat format_;
  const AudioSourceNodeRenderBlock block_;
};

}  // namespace orvella
