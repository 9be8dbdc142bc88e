#pragma once
// Tests only: writes binary property lists object by object, to build lists that no ordinary
// writer would (NUL characters, shared and cyclic objects, deep nesting, bad offsets).
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvella::testing {

// A binary property list ("bplist00") of the given objects, object 0 at the top, references of
// `refSize` bytes, offsets of four.
struct Bplist {
  std::vector<std::string> objects;
  int refSize = 1;

  static std::string count(std::uint8_t type, std::size_t n) {
    if (n < 15) return std::string(1, char(type << 4 | n));
    return std::string{char(type << 4 | 0x0F), char(0x12)} + char(n >> 24) + char(n >> 16) + char(n >> 8) + char(n);
  }
  static std::string ascii(std::string_view s) { return count(0x5, s.size()) + std::string(s); }
  static std::string utf16(std::u16string_view s) {
    std::string out = count(0x6, s.size());
    for (char16_t c : s) out += std::string{char(c >> 8), char(c & 0xFF)};
    return out;
  }
  static std::string integer(std::uint8_t v) { return std::string{char(0x10), char(v)}; }
  static std::string array(std::initializer_list<int> refs, int refSize = 1) { return array(std::vector<int>(refs), refSize); }
  static std::string array(const std::vector<int>& refs, int refSize = 1) {
    std::string out = count(0xA, refs.size());
    for (int r : refs) {
      for (int k = refSize - 1; k >= 0; --k) out += char(r >> (8 * k));
    }
    return out;
  }
  static std::string dict(std::initializer_list<std::pair<int, int>> entries) {
    std::string out = count(0xD, entries.size());
    for (const auto& e : entries) out += char(e.first);
    for (const auto& e : entries) out += char(e.second);
    return out;
  }

  std::string bytes(const char* magic = "bplist00") const {
    std::string out = magic;
    std::vector<std::size_t> offsets;
    for (const auto& o : objects) {
      offsets.push_back(out.size());
      out += o;
    }
    const std::size_t table = out.size();
    auto be = [&](std::uint64_t v, int n) {
      for (int k = n - 1; k >= 0; --k) out += char(v >> (8 * k));
    };
    for (std::size_t off : offsets) be(off, 4);
    out += std::string(6, '\0');
    out += char(4);  // offset size
    out += char(refSize);
    be(objects.size(), 8);
    be(0, 8);
    be(table, 8);
    return out;
  }
};

}  // namespace orvella::testing
