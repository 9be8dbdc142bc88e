/*
 * Reads and writes RIFF WAVE files as per-channel float arrays. readWav() loads the whole file,
 * walks its chunks for the format and the sample data, accepts only 16-bit integer PCM and 32-bit
 * float, and scales integers to floats. writeWav() builds a 44-byte header and the interleaved
 * samples in one string, then writes it out in one go.
 */
#include "platform/audio/buffers/WavFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

namespace orvella {
namespace {

// These are little-endian reads. The top byte of le32 is widened before shifting so it does not
// land in an int's sign bit.
std::uint32_t le32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24); }
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

void put32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put16(std::string& s, std::uint16_t v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>(v >> 8));
}

}  // namespace

std::optional<WavData> readWav(const std::filesystem::path& path) {
  // The file is opened at the end so tellg() gives its size.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  // The whole file in one read, not a byte at a time through a stream iterator.
  const std::streamoff size = in.tellg();
  if (size < 0) return std::nullopt;
  std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return std::nullopt;
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
    return std::nullopt;
  std::uint16_t format = 0, channels = 0, bits = 0;
  std::uint32_t rate = 0;
  const unsigned char* data = nullptr;
  std::size_t dataSize = 0;
  // Each chunk is a four-byte id and a 32-bit size followed by its body. Fewer than 8 remaining
  // bytes end the walk, and a later fmt or data chunk replaces an earlier one.
  for (std::size_t pos = 12; pos + 8 <= bytes.size();) {
    const unsigned char* chunk = bytes.data() + pos;
    std::size_t size = le32(chunk + 4);
    // A data chunk that runs past the end of the file is cut to the bytes actually present.
    std::size_t bodyEnd = std::min(bytes.size(), pos + 8 + size);
    if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16 && pos + 8 + 16 <= bytes.size()) {
      format = le16(chunk + 8);
      channels = le16(chunk + 10);
      rate = le32(chunk + 12);
      // Bits per sample sits at offset 22 of the chunk, after the byte rate and the block align.
      bits = le16(chunk + 22);
      // For the extensible format, the real format code is the first two bytes of the subformat,
      // 24 bytes into the body.
      if (format == 0xFFFE && size >= 26 && pos + 8 + 26 <= bytes.size()) format = le16(chunk + 32);  // extensible
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      data = chunk + 8;
      dataSize = bodyEnd - (pos + 8);
    }
    // An odd-sized chunk is followed by one pad byte.
    pos += 8 + size + (size & 1);
  }
  const bool pcm16 = format == 1 && bits == 16;
  const bool float32 = format == 3 && bits == 32;
  if (!data || channels == 0 || rate == 0 || (!pcm16 && !float32)) return std::nullopt;
  const std::size_t frameBytes = static_cast<std::size_t>(channels) * (bits / 8);
  // A partial last frame is dropped: stereo 16-bit audio with 1002 data bytes gives 250 frames.
  const std::size_t frames = dataSize / frameBytes;
  WavData out;
  out.sampleRate = rate;
  out.channels.assign(channels, std::vector<float>(frames));
  for (std::size_t f = 0; f < frames; ++f) {
    for (std::size_t c = 0; c < channels; ++c) {
      const unsigned char* p = data + f * frameBytes + c * (bits / 8);
      if (pcm16) {
        // Dividing by 32768 maps −32768 to −1 and 32767 to just under 1.
        out.channels[c][f] = static_cast<std::int16_t>(le16(p)) / 32768.0f;
      } else {
        std::uint32_t u = le32(p);
        float v;
        // The four bytes are reinterpreted as a float with no conversion.
        std::memcpy(&v, &u, 4);
        out.channels[c][f] = v;
      }
    }
  }
  return out;
}

bool writeWav(const std::filesystem::path& path, const WavData& data, bool pcm16) {
  const auto channels = static_cast<std::uint16_t>(data.channels.size());
  const std::uint16_t bits = pcm16 ? 16 : 32;
  const std::uint32_t frames = static_cast<std::uint32_t>(data.frames());
  const std::uint32_t dataBytes = frames * channels * (bits / 8);
  std::string s;
  s.reserve(44 + dataBytes);
  s += "RIFF";
  // The RIFF size counts everything after its own field: the 36 remaining header bytes plus the
  // samples.
  put32(s, 36 + dataBytes);
  s += "WAVEfmt ";
  put32(s, 16);
  put16(s, pcm16 ? 1 : 3);
  put16(s, channels);
  put32(s, static_cast<std::uint32_t>(data.sampleRate));
  // Byte rate, then block align: stereo 16-bit at 48000 Hz gives 192000 and 4.
  put32(s, static_cast<std::uint32_t>(data.sampleRate) * channels * (bits / 8));
  put16(s, static_cast<std::uint16_t>(channels * (bits / 8)));
  put16(s, bits);
  s += "data";
  put32(s, dataBytes);
  for (std::uint32_t f = 0; f < frames; ++f) {
    for (std::uint16_t c = 0; c < channels; ++c) {
      // A channel shorter than the frame count is padded with silence.
      float v = f < data.channels[c].size() ? data.channels[c][f] : 0.0f;
      if (pcm16) {
        float clamped = std::isfinite(v) ? std::clamp(v, -1.0f, 1.0f) : 0.0f;
        // NaN and infinities become 0; 1.0 rounds to 32767 and −1.0 to −32767.
        put16(s, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(clamped * 32767.0f))));
      } else {
        std::uint32_t u;
        std::memcpy(&u, &v, 4);
        put32(s, u);
      }
    }
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(s.data(), static_cast<std::streamsize>(s.size()));
  // Returns true only if the file opened and the whole write succeeded.
  return static_cast<bool>(out);
}

}  // namespace orvella
