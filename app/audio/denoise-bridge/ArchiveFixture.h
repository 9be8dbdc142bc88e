#pragma once
// Tests only: gzip-compressed tar archives built in memory (libarchive), for the bridge's reader.
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace orvella::denoise::testing {

struct FixtureEntry {
  std::string path;
  std::vector<std::uint8_t> data;
  std::size_t zeroBytes = 0;  // appended zeros, written in pieces (large entries stay cheap)
};

inline std::vector<std::uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

namespace detail {
// Runs `write` on a libarchive writer in the given format, optionally gzip-compressed, and
// returns the bytes it produced.
template <class Write>
std::vector<std::uint8_t> written(bool raw, bool gzip, Write write) {
  std::vector<std::uint8_t> out;
  struct archive* a = archive_write_new();
  if (raw) {
    archive_write_set_format_raw(a);
  } else {
    archive_write_set_format_pax_restricted(a);
    archive_write_set_bytes_in_last_block(a, 1);
  }
  if (gzip) {
    archive_write_add_filter_gzip(a);
    archive_write_set_filter_option(a, "gzip", "compression-level", "0");  // stored: fast, size is no matter here
  }
  archive_write_open(
      a, &out, nullptr,
      [](struct archive*, void* sink, const void* buffer, size_t n) -> la_ssize_t {
        auto* v = static_cast<std::vector<std::uint8_t>*>(sink);
        v->insert(v->end(), static_cast<const std::uint8_t*>(buffer), static_cast<const std::uint8_t*>(buffer) + n);
        return la_ssize_t(n);
      },
      nullptr);
  write(a);
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

inline void writeEntry(struct archive* a, const FixtureEntry& e) {
  static const std::vector<std::uint8_t> zeros(std::size_t(1) << 20, 0);
  struct archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, e.path.c_str());
  archive_entry_set_size(entry, la_int64_t(e.data.size() + e.zeroBytes));
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0644);
  archive_write_header(a, entry);
  archive_write_data(a, e.data.data(), e.data.size());
  for (std::size_t left = e.zeroBytes; left > 0;) {
    const std::size_t n = std::min(left, zeros.size());
    archive_write_data(a, zeros.data(), n);
    left -= n;
  }
  archive_entry_free(entry);
}
}  // namespace detail

// A PAX tar of `entries`, gzip-compressed unless `gzip` is false.
inline std::vector<std::uint8_t> makeArchive(const std::vector<FixtureEntry>& entries, bool gzip = true) {
  return detail::written(false, gzip, [&](struct archive* a) {
    for (const FixtureEntry& e : entries) detail::writeEntry(a, e);
  });
}

// One gzip member holding `content` as it is (a damaged tar, say).
inline std::vector<std::uint8_t> gzipOf(const std::vector<std::uint8_t>& content) {
  return detail::written(true, true, [&](struct archive* a) { detail::writeEntry(a, {"content", content}); });
}

}  // namespace orvella::denoise::testing
