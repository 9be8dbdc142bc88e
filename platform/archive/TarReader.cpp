/*
 * Walks a tar archive held in memory entry by entry through libarchive. next() copies the current
 * header's path, type and size into path_, regular_ and size_, and read() then pulls that entry's
 * bytes. The first error is kept in error_, and from then on every next() and read() returns at
 * once, so one failure ends the walk.
 */
#include "platform/archive/TarReader.h"

#include <archive.h>
#include <archive_entry.h>

namespace orvella::archive {

TarReader::TarReader(std::span<const std::uint8_t> tar) : archive_(archive_read_new()) {
  if (!archive_) {
    fail("libarchive could not start");
    return;
  }
  // Only the tar format is registered. libarchive's own message is used when it gives one.
  if (archive_read_support_format_tar(archive_) != ARCHIVE_OK ||
      archive_read_open_memory(archive_, tar.data(), tar.size()) != ARCHIVE_OK) {
    fail(archive_error_string(archive_) ? archive_error_string(archive_) : "not a tar archive");
  }
}

TarReader::~TarReader() {
  if (archive_) archive_read_free(archive_);
}

// Keeps the first reason only, so a later failure cannot replace the one that started it.
void TarReader::fail(std::string why) {
  if (error_.empty()) error_ = why.empty() ? "unreadable tar archive" : std::move(why);
}

bool TarReader::next() {
  if (failed()) return false;
  archive_entry* entry = nullptr;
  const int rc = archive_read_next_header(archive_, &entry);
  if (rc == ARCHIVE_EOF) return false;
  // A warning still yields a usable header, so only worse codes end the walk.
  if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
    const char* why = archive_error_string(archive_);
    fail(why ? why : "unreadable tar archive");
    return false;
  }
  const char* path = archive_entry_pathname(entry);
  path_ = path ? path : "";
  regular_ = archive_entry_filetype(entry) == AE_IFREG;
  // This is -1 when the header gives no size, and read() then refuses the entry.
  size_ = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
  return true;
}

std::optional<std::vector<std::uint8_t>> TarReader::read(std::size_t maxSize) {
  if (failed()) return std::nullopt;
  if (size_ < 0 || std::uint64_t(size_) > maxSize) {
    fail("tar entry " + path_ + " is too large");
    return std::nullopt;
  }
  std::vector<std::uint8_t> data(static_cast<std::size_t>(size_));
  std::size_t got = 0;
  // One call may return fewer bytes than asked.
  while (got < data.size()) {
    const la_ssize_t n = archive_read_data(archive_, data.data() + got, data.size() - got);
    // A count of zero or less before the expected size means the data ended early or could not be
    // read.
    if (n <= 0) {
      const char* why = archive_error_string(archive_);
      fail(why ? std::string(why) : "tar entry " + path_ + " is truncated");
      return std::nullopt;
    }
    got += std::size_t(n);
  }
  return data;
}

}  // namespace orvella::archive
