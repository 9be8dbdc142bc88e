#pragma once
// UTF-8 checks for text that leaves the program in a file's or a folder's name: which bytes form
// well-formed code points, and a printable form of a name for messages.
//
// Threads: pure functions.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvella::utf8 {

enum class Noncharacters { allowed, refused };

// The length (1 to 4) of the well-formed UTF-8 sequence of one code point at the start of `text`;
// 0 when the bytes there are none: a continuation byte without its lead, a sequence cut short, an
// overlong form, a UTF-16 surrogate, a code point beyond U+10FFFF, or an empty text. With
// `Noncharacters::refused` also 0 for U+FDD0 to U+FDEF and the last two code points of every plane,
// which systemd refuses in a unit file as it refuses bytes that are not UTF-8.
inline std::size_t sequenceLength(std::string_view text, Noncharacters noncharacters = Noncharacters::allowed) {
  if (text.empty()) return 0;
  const auto lead = static_cast<std::uint8_t>(text[0]);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  std::uint32_t point = 0, lowest = 0;
  if ((lead & 0xe0) == 0xc0) {
    length = 2, point = lead & 0x1f, lowest = 0x80;
  } else if ((lead & 0xf0) == 0xe0) {
    length = 3, point = lead & 0x0f, lowest = 0x800;
  } else if ((lead & 0xf8) == 0xf0) {
    length = 4, point = lead & 0x07, lowest = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<std::uint8_t>(text[i]);
    if ((byte & 0xc0) != 0x80) return 0;
    point = (point << 6) | (byte & 0x3f);
  }
  if (point < lowest || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) return 0;
  if (noncharacters == Noncharacters::refused && ((point >= 0xfdd0 && point <= 0xfdef) || (point & 0xfffe) == 0xfffe)) {
    return 0;
  }
  return length;
}

inline bool isValid(std::string_view text, Noncharacters noncharacters = Noncharacters::allowed) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = sequenceLength(text.substr(at), noncharacters);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

// `text` for a message on the terminal or in a log: bytes that are no UTF-8 and control
// characters as \xNN, everything else as it is.
inline std::string printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<std::uint8_t>(text[at]);
    const std::size_t length = sequenceLength(text.substr(at));
    if (length == 0 || byte < 0x20 || byte == 0x7f) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
      ++at;
    } else {
      out.append(text.substr(at, length));
      at += length;
    }
  }
  return out;
}

}  // namespace orvella::utf8
