#pragma once
// Reads one message of the media I/O socket protocol, checking every read against the message's
// size. A read past the end, or a string longer than allowed, fails the reader for good: every
// later read gives zero and ok() stays false, so a decoder checks once at the end.
#include <cstdint>
#include <cstring>
#include <string>

namespace orvella {

class MediaIOWireReader {
 public:
  MediaIOWireReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t u8() { return get<std::uint8_t>(); }
  std::uint32_t u32() { return get<std::uint32_t>(); }
  std::int32_t i32() { return get<std::int32_t>(); }
  std::uint64_t u64() { return get<std::uint64_t>(); }
  std::int64_t i64() { return get<std::int64_t>(); }
  double f64() { return get<double>(); }
  std::string string(std::size_t maxLength) {
    const std::uint32_t n = u32();
    if (!ok_ || n > maxLength || n > size_ - offset_) {
      ok_ = false;
      return {};
    }
    std::string s(reinterpret_cast<const char*>(data_ + offset_), n);
    offset_ += n;
    return s;
  }
  // A count that must not exceed `max` (element counts of lists).
  std::uint32_t count(std::uint32_t max) {
    const std::uint32_t n = u32();
    if (n > max) ok_ = false;
    return ok_ ? n : 0;
  }
  void invalidate() { ok_ = false; }
  bool ok() const { return ok_; }
  bool atEnd() const { return ok_ && offset_ == size_; }

 private:
  template <class T>
  T get() {
    T v{};
    if (!ok_ || sizeof(T) > size_ - offset_) {
      ok_ = false;
      return T{};
    }
    std::memcpy(&v, data_ + offset_, sizeof(T));
    offset_ += sizeof(T);
    return v;
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t offset_ = 0;
  bool ok_ = true;
};

}  // namespace orvella
