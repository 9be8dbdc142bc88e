#pragma once
// How each single-value control is addressed on the camera: its entity, its UVC 1.1 control
// selector, its data length and signedness, and the title the panels show. Pan and tilt have no
// row: they share the 8-byte pan-tilt control, which only UVCController's pan-tilt calls touch.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/video/UVCControlID.h"
#include "app/video/UVCUnit.h"

namespace orvella {

struct UVCControlSpec {
  UVCControlID id;
  UVCUnit unit;
  std::uint8_t selector;
  int byteCount;  // the control's data length
  bool isSigned;  // a 1- or 2-byte value is read as signed
  std::string_view title;

  static const std::array<UVCControlSpec, 15> all;
  // The first row for `id`; none for pan and tilt.
  static std::optional<UVCControlSpec> spec(UVCControlID id);
};

}  // namespace orvella
