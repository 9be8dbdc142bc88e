#pragma once
// Pixel conversions the capture layer needs: '420v' (BT.709, video range) to 32-bit BGRA (full
// range, opaque), for clients that ask for BGRA frames.
//
// Threads: pure functions.
#include "platform/video/PixelBuffer.h"

namespace orvella {

// `to` must be a BGRA buffer of the same size as the '420v' buffer `from`; false otherwise.
bool convert420vToBGRA(const PixelBuffer& from, PixelBuffer& to);

}  // namespace orvella
