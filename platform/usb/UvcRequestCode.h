#pragma once
// Request codes of the USB Video Class for its class-specific control requests.
#include <cstdint>

namespace orvella::usb::uvc {

inline constexpr std::uint8_t kSetCur = 0x01;
inline constexpr std::uint8_t kGetCur = 0x81;
inline constexpr std::uint8_t kGetMin = 0x82;
inline constexpr std::uint8_t kGetMax = 0x83;
inline constexpr std::uint8_t kGetRes = 0x84;
inline constexpr std::uint8_t kGetLen = 0x85;
inline constexpr std::uint8_t kGetInfo = 0x86;
inline constexpr std::uint8_t kGetDef = 0x87;

}  // namespace orvella::usb::uvc
