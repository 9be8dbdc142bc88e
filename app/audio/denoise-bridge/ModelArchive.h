#pragma once
// The model files in a gzip-compressed tar (the embedded DeepFilterNet 3 archive): entries are
// matched by the last components of their paths ("x/enc.onnx" is "enc.onnx", "xenc.onnx" is
// not), every other entry is skipped, and a missing file is simply left empty for the runtime
// to reject. Everything happens in memory; nothing is written to disk.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/speech/SpeechEnhancer.h"

namespace orvella::denoise {

struct ModelArchive {
  struct Limits {
    std::size_t tarBytes = std::size_t(64) << 20;    // the inflated archive
    std::size_t entryBytes = std::size_t(32) << 20;  // one file read from it
  };

  std::string config;  // config.ini
  std::vector<std::uint8_t> encoder;
  std::vector<std::uint8_t> erbDecoder;
  std::vector<std::uint8_t> dfDecoder;
  std::string version;  // version.txt, checked to be UTF-8 and otherwise unused

  // None, with the reason in `error` when given, when the gzip member or the tar is truncated or
  // malformed, a matching entry cannot be read or exceeds the limit, or version.txt is not UTF-8.
  static std::optional<ModelArchive> read(std::span<const std::uint8_t> gzip, const Limits& limits,
                                          std::string* error = nullptr);
  static std::optional<ModelArchive> read(std::span<const std::uint8_t> gzip, std::string* error = nullptr) {
    return read(gzip, Limits{}, error);
  }

  speech::SpeechEnhancer::Files files() const { return {config, encoder, erbDecoder, dfDecoder}; }
};

// Whether `path`'s last components are `name`.
bool pathEndsWith(std::string_view path, std::string_view name);

}  // namespace orvella::denoise
