#pragma once
// One entry of the window server's list of on-screen windows, as far as its fields could be
// read: a field that was missing or of the wrong kind is absent.
#include <cstdint>
#include <optional>

#include "platform/desktop/Rect.h"

namespace orvella::desktop {

struct WindowDescription {
  std::optional<std::int64_t> layer;     // 0 for ordinary application windows
  std::optional<std::int64_t> ownerPid;  // the process that owns the window
  std::optional<Rect> bounds;            // global coordinates
};

}  // namespace orvella::desktop
