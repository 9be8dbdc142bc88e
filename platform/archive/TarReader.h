#pragma once
// Reads the entries of a tar archive (ustar, pax or GNU) held in memory, one after the other,
// through libarchive. Nothing is written anywhere.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct archive;
struct archive_entry;

namespace orvella::archive {

class TarReader {
 public:
  // The bytes must outlive the reader.
  explicit TarReader(std::span<const std::uint8_t> tar);
  ~TarReader();
  TarReader(const TarReader&) = delete;
  TarReader& operator=(const TarReader&) = delete;

  // Moves to the next entry; false at the end of the archive or when it cannot be read (then
  // failed() is true).
  bool next();
  const std::string& path() const { return path_; }
  bool isRegularFile() const { return regular_; }
  std::int64_t size() const { return size_; }
  // The current entry's content, or none when it cannot be read or is larger than `maxSize`.
  std::optional<std::vector<std::uint8_t>> read(std::size_t maxSize);

  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  void fail(std::string why);

  struct ::archive* archive_ = nullptr;
  std::string path_;
  bool regular_ = false;
  std::int64_t size_ = 0;
  std::string error_;
};

}  // namespace orvella::archive
