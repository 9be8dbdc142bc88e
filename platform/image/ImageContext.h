#pragma once
// Moving pictures between pixel buffers and images (in place of an image context): wrapping a
// buffer as an Image, rendering an Image into a buffer, and making a preview picture.
#include "platform/image/Image.h"
#include "platform/image/PreviewImage.h"
#include "platform/video/PixelBuffer.h"

namespace orvella::ImageContext {

// The buffer as an opaque image over (0, 0, width, height):
//  '420v'  every pixel takes its 4:2:0 block's chroma; R'G'B' as decoded, not limited (codes
//          outside the gamut give values outside 0...1, which only rendering limits);
//  'BGRA'  the bytes / 255 as premultiplied colour and alpha;
//  'L008'  grey (v, v, v) / 255.
Image makeImage(const PixelBuffer& buffer);

// Renders the image's pixels over (0, 0, width, height) into `buffer`; areas the image does not
// cover are transparent, i.e. black. '420v': each pixel's luma, each block's chroma the mean of its
// pixels' chroma; 'BGRA': premultiplied bytes; 'L008': the luma. Bytes are rounded and limited,
// NaN gives 0.
void render(const Image& image, PixelBuffer& buffer);

// A preview picture of `rect` of the image (transparent over black).
PreviewImage createPreview(const Image& image, const PixelRect& rect);

}  // namespace orvella::ImageContext
