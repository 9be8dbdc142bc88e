/*
 * Owns a node's single output tap. installTap() builds the tap and publishes it to the render
 * thread through an atomic pointer. removeTap() unpublishes it, stops its block and waits for the
 * tap queue before dropping its own reference.
 */
#include "platform/audio/engine/AudioNode.h"

#include "platform/audio/engine/AudioEngine.h"

namespace orvella {

AudioNode::~AudioNode() {
  if (tap_) tap_->deactivate();
}

bool AudioNode::installTap(std::uint32_t bus, std::uint32_t bufferSize, std::optional<AudioFormat> format,
                           AudioTapBlock block) {
  // Only one tap, only on bus 0, and only once the node belongs to an engine.
  if (!engine_ || bus != 0 || tap_ || !block) return false;
  if (format && *format != outputFormat_) return false;
  tap_ = std::make_shared<AudioTap>(outputFormat_, bufferSize, std::move(block), engine_->tapQueue(),
                                    &engine_->tapPump_);
  // The release store lets a reader that loads with acquire see a fully built tap.
  renderTap_.store(tap_.get(), std::memory_order_release);
  return true;
}

void AudioNode::removeTap(std::uint32_t bus) {
  if (bus != 0 || !tap_) return;
  renderTap_.store(nullptr, std::memory_order_release);
  tap_->deactivate();
  if (engine_) {
    engine_->tapQueue().sync([] {});  // a delivery in progress finishes before we return
    // A running engine receives the tap through retire() instead of it being freed here, because
    // the render thread may have loaded the old pointer just before it was cleared.
    if (engine_->isRunning()) engine_->retire(std::move(tap_));
  }
  tap_.reset();
}

AudioFormat AudioNode::outputFormat(std::uint32_t) const { return outputFormat_; }

}  // namespace orvella
