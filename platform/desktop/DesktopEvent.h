#pragma once
// The input events that event monitors see: modifier-flag changes and mouse-downs.
// Masks and flags keep the desktop's conventional bit positions so that code and logs can name
// them by value (Option = bit 19, flags-changed = bit 12).
#include <cstdint>

namespace orvella::desktop {

enum class EventType : std::uint8_t {
  leftMouseDown = 1,
  rightMouseDown = 3,
  flagsChanged = 12,
  otherMouseDown = 25,
};

using EventMask = std::uint64_t;
constexpr EventMask eventMaskFor(EventType t) { return EventMask{1} << static_cast<unsigned>(t); }

namespace EventMasks {
constexpr EventMask flagsChanged = eventMaskFor(EventType::flagsChanged);  // 4096
constexpr EventMask anyMouseDown = eventMaskFor(EventType::leftMouseDown) |
                                   eventMaskFor(EventType::rightMouseDown) |
                                   eventMaskFor(EventType::otherMouseDown);  // 0x200000A
}  // namespace EventMasks

using ModifierFlags = std::uint64_t;
namespace Modifiers {
constexpr ModifierFlags shift = 1u << 17;
constexpr ModifierFlags control = 1u << 18;
constexpr ModifierFlags option = 1u << 19;  // Alt on PC keyboards
constexpr ModifierFlags command = 1u << 20;  // the Super/Meta key
}  // namespace Modifiers

struct DesktopEvent {
  EventType type = EventType::flagsChanged;
  ModifierFlags modifierFlags = 0;
  friend bool operator==(const DesktopEvent&, const DesktopEvent&) = default;
};

}  // namespace orvella::desktop
