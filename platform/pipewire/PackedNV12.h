#pragma once
// A '420v' pixel buffer written as one packed NV12 block, as a PipeWire video buffer carries it:
// the luma rows, then the interleaved chroma rows, each `width` bytes long. A frame of another size
// is fitted in: scaled (nearest sample) with its aspect ratio kept, centred, the rest black, so
// that a watcher that negotiated one size keeps getting pictures of that size.
//
// Threads: any; touches only its arguments.
#include <cstddef>
#include <cstdint>

#include "platform/video/PixelBuffer.h"

namespace orvella::pipewire {

// Bytes of a packed NV12 picture of this size.
std::size_t packedNV12Bytes(int width, int height);

// Writes `frame` (a bi-planar 4:2:0 buffer) into `out`, which holds packedNV12Bytes(width, height).
void writePackedNV12(const PixelBuffer& frame, std::uint8_t* out, int width, int height);

}  // namespace orvella::pipewire
