#pragma once
// Reading and writing RIFF WAVE files: 16-bit PCM and 32-bit float, any channel count.
// Samples come back as float in -1...1, one array per channel.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvella {

struct WavData {
  double sampleRate = 48000;
  std::vector<std::vector<float>> channels;
  std::size_t frames() const { return channels.empty() ? 0 : channels[0].size(); }
};

// None when the file is missing, truncated or not a PCM16/float32 WAVE file.
std::optional<WavData> readWav(const std::filesystem::path& path);
// Writes 32-bit float (or 16-bit PCM when pcm16 is set). False on an I/O error.
bool writeWav(const std::filesystem::path& path, const WavData& data, bool pcm16 = false);

}  // namespace orvella
