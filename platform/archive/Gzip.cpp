/*
 * Decompresses a single gzip member into a byte vector capped at maxSize bytes, returning nullopt
 * and, if asked, an error message on failure. Input goes to zlib in slices of at most UINT_MAX
 * bytes, output grows in steps of up to 1 MiB, and bytes after the member's end are ignored.
 */
#include "platform/archive/Gzip.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace orvella::archive {

std::optional<std::vector<std::uint8_t>> gunzip(std::span<const std::uint8_t> member, std::size_t maxSize,
                                                std::string* error) {
  const auto fail = [&](const char* why) -> std::optional<std::vector<std::uint8_t>> {
    if (error) *error = why;
    return std::nullopt;
  };
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return fail("zlib could not start");  // gzip only
  std::vector<std::uint8_t> out;
  std::size_t consumed = 0;
  int rc = Z_OK;
  constexpr std::size_t kChunk = 1 << 20;
  while (rc != Z_STREAM_END) {
    if (z.avail_in == 0) {
      if (consumed == member.size()) break;  // input ended inside the member
      // avail_in is a uInt, so inputs larger than UINT_MAX bytes are fed in several slices.
      const std::size_t n = std::min<std::size_t>(member.size() - consumed, UINT_MAX);
      z.next_in = const_cast<Bytef*>(member.data() + consumed);
      z.avail_in = uInt(n);
      consumed += n;
    }
    if (out.size() == maxSize + 1) break;  // one byte beyond the bound proves it too large
    const std::size_t used = out.size();
    // Output may reach maxSize + 1 bytes; with maxSize 10 there is room for 11, so an oversize
    // result is caught without inflating further.
    const std::size_t grow = std::min(kChunk, maxSize + 1 - used);
    out.resize(used + grow);
    z.next_out = out.data() + used;
    z.avail_out = uInt(grow);
    rc = inflate(&z, Z_NO_FLUSH);
    // Shrink back to the bytes inflate actually wrote.
    out.resize(used + grow - z.avail_out);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) break;
    // With the input empty, Z_BUF_ERROR only means more input is needed, so the loop refills or
    // stops.
    if (rc == Z_BUF_ERROR && z.avail_in != 0) break;  // no progress possible
  }
  inflateEnd(&z);
  if (rc == Z_STREAM_END) {
    if (out.size() > maxSize) return fail("gzip content too large");
    return out;
  }
  // Checked first because the cap break leaves rc at a non-error code.
  if (out.size() > maxSize) return fail("gzip content too large");
  if (rc == Z_DATA_ERROR) return fail("malformed gzip data");
  if (rc == Z_MEM_ERROR) return fail("out of memory");
  return fail("truncated gzip data");
}

}  // namespace orvella::archive
