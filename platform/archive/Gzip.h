#pragma once
// Decompression of one gzip member held in memory (zlib). The header, the deflate stream and the
// trailer's CRC-32 and length are all checked; bytes after the member are ignored.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvella::archive {

// The member's content, or none (with the reason in `error` when given) when the data is not a
// complete, intact gzip member or would inflate to more than `maxSize` bytes.
std::optional<std::vector<std::uint8_t>> gunzip(std::span<const std::uint8_t> member, std::size_t maxSize,
                                                std::string* error = nullptr);

}  // namespace orvella::archive
