#pragma once
// A signal source that plays a WAV file's samples in a loop, at the device's rate (a file of
// another rate plays faster or slower). Device channel c plays file channel min(c, channels − 1).
//
// Threads: render() on the device queue only.
#include <cstdint>
#include <filesystem>
#include <memory>

#include "platform/audio/devices/SignalSource.h"
#include "platform/audio/buffers/WavFile.h"

namespace orvella {

class WavSignalSource final : public SignalSource {
 public:
  explicit WavSignalSource(WavData data);
  // None when the file cannot be read or holds no samples.
  static std::shared_ptr<WavSignalSource> open(const std::filesystem::path& path);

  void render(AudioBufferList& output, std::uint32_t frames) override;
  const WavData& data() const { return data_; }

 private:
  WavData data_;
  std::size_t position_ = 0;
};

}  // namespace orvella
