/*
 * Plays decoded WAV channels in a loop into a device's buffers. One shared read position is used
 * for every buffer and advanced once per render, so all channels stay in step across calls.
 */
#include "platform/audio/devices/WavSignalSource.h"

#include <algorithm>

namespace orvella {

WavSignalSource::WavSignalSource(WavData data) : data_(std::move(data)) {}

std::shared_ptr<WavSignalSource> WavSignalSource::open(const std::filesystem::path& path) {
  auto data = readWav(path);
  // A file with no frames is rejected so that render never takes a modulus of zero.
  if (!data || data->frames() == 0) return nullptr;
  return std::make_shared<WavSignalSource>(std::move(*data));
}

void WavSignalSource::render(AudioBufferList& output, std::uint32_t frames) {
  const std::size_t length = data_.frames();
  if (length == 0 || data_.channels.empty()) return;
  for (std::uint32_t b = 0; b < output.numberBuffers; ++b) {
    auto* out = static_cast<float*>(output.buffers[b].data);
    if (!out) continue;
    const auto& channel = data_.channels[std::min<std::size_t>(b, data_.channels.size() - 1)];
    // Each buffer restarts from the same position_, which keeps channels aligned frame for frame.
    std::size_t p = position_;
    for (std::uint32_t i = 0; i < frames; ++i) {
      out[i] = channel[p];
      if (++p == length) p = 0;
    }
  }
  // For example, with length 3, position 0 and 4 frames, the new position is 1.
  position_ = (position_ + frames) % length;
}

}  // namespace orvella
