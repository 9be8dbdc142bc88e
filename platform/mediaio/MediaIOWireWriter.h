#pragma once
// Builds one message of the media I/O socket protocol: fixed-size numbers in host byte order
// (both ends run on one machine) and length-prefixed strings.
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace orvella {

class MediaIOWireWriter {
 public:
  void u8(std::uint8_t v) { put(&v, 1); }
  void u32(std::uint32_t v) { put(&v, 4); }
  void i32(std::int32_t v) { put(&v, 4); }
  void u64(std::uint64_t v) { put(&v, 8); }
  void i64(std::int64_t v) { put(&v, 8); }
  void f64(double v) { put(&v, 8); }
  void string(std::string_view s) {
    u32(static_cast<std::uint32_t>(s.size()));
    put(s.data(), s.size());
  }
  void append(const MediaIOWireWriter& other) { bytes_.insert(bytes_.end(), other.bytes_.begin(), other.bytes_.end()); }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  void put(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    bytes_.insert(bytes_.end(), b, b + n);
  }
  std::vector<std::uint8_t> bytes_;
};

}  // namespace orvella
