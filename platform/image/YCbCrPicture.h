#pragma once
// A '420v' frame written as the picture a camera client takes: NV12, I420 or YUY2, in one block
// of memory, at any size. A frame of the picture's own size is repacked sample for sample; a frame
// of another size is fitted in: scaled with its aspect ratio kept (each sample the area average of
// the source samples it covers when shrinking, linear when enlarging), centred on even
// coordinates, video-range black around it. So a client that took one size keeps getting pictures
// of that size, whatever the frames' size.
//
// Threads: a writer is made for one source size and one layout (allocating its taps and one
// scratch row); write() allocates nothing and runs one call at a time per writer.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/image/Image.h"
#include "platform/video/PixelBuffer.h"

namespace orvella {

enum class YCbCrPictureFormat {
  nv12,  // luma plane, then interleaved Cb Cr pairs, 4:2:0
  i420,  // luma plane, Cb plane, Cr plane, 4:2:0
  yuy2,  // Y0 Cb Y1 Cr per pixel pair, 4:2:2
};

const char* toString(YCbCrPictureFormat format);

// Where a picture's planes lie in its block: offsets and row strides in bytes.
struct YCbCrPictureLayout {
  YCbCrPictureFormat format = YCbCrPictureFormat::nv12;
  int width = 0;
  int height = 0;
  int planeCount = 0;
  std::array<std::size_t, 3> offset{};
  std::array<std::size_t, 3> stride{};
  std::size_t bytes = 0;

  // Rows rounded up to 4 bytes, planes one after the other (chroma of odd sizes rounded up): the
  // layout GStreamer and PipeWire clients assume of a picture in one block.
  static YCbCrPictureLayout packed(YCbCrPictureFormat format, int width, int height);
  // The first plane's rows `stride` bytes apart (a V4L2 driver's bytesperline, at least the row's
  // bytes), the planes one after the other: NV12's chroma rows as wide, I420's half as wide.
  static YCbCrPictureLayout withStride(YCbCrPictureFormat format, int width, int height, std::size_t stride);
};

class YCbCrPictureWriter {
 public:
  // For '420v' frames of sourceWidth × sourceHeight.
  YCbCrPictureWriter(int sourceWidth, int sourceHeight, const YCbCrPictureLayout& layout);

  int sourceWidth() const { return sourceWidth_; }
  int sourceHeight() const { return sourceHeight_; }
  const YCbCrPictureLayout& layout() const { return layout_; }
  // Where the frame lands in the picture (the whole picture for a frame of its own shape).
  const PixelRect& fitted() const { return fitted_; }

  // Writes `frame` (a '420v' buffer of the source size; others are ignored) into `out`, which
  // holds layout().bytes.
  void write(const PixelBuffer& frame, std::uint8_t* out);

  // One axis of a resampling in fixed point: `count` taps per destination sample (padded with
  // zero weights), weights that add up to exactly 1 per sample.
  struct Taps {
    int count = 0;
    std::vector<int> index;  // destination sample i's taps at [i·count, (i + 1)·count)
    std::vector<std::int32_t> weight;
  };

 private:
  void repack(const PixelBuffer& frame, std::uint8_t* out) const;
  void fillBlack(std::uint8_t* out) const;

  int sourceWidth_;
  int sourceHeight_;
  YCbCrPictureLayout layout_;
  PixelRect fitted_;
  PixelRect fittedChroma_;  // in chroma samples of the picture (pairs for YUY2)
  Taps lumaX_, lumaY_, chromaX_, chromaY_;
  std::vector<std::uint16_t> scratch_;  // one source row's vertical sums, every channel
};

}  // namespace orvella
