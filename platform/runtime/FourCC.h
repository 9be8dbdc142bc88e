#pragma once
// Four-character codes as the system's APIs use them for selectors, formats and statuses: the first
// character is the most significant byte. One definition for every layer that names such codes.
#include <cstdint>

namespace orvella {

constexpr std::uint32_t fourCC(const char (&code)[5]) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}

}  // namespace orvella
