/*
 * Writes 420v camera frames into caller-owned buffers as NV12, I420 or YUY2. A layout gives each
 * plane's stride and offset and the total bytes; the writer, built for one source size and one
 * layout, fits the source's aspect inside the picture, precomputes fixed-point taps for luma and
 * chroma on each axis, and holds a scratch row. Each write either repacks a same-sized frame or
 * fills the bars black and resamples luma and then chroma, first vertically into 16-bit sums, then
 * horizontally into the target channels. The scratch row is member state reused on every write.
 */
#include "platform/image/YCbCrPicture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/image/Resampler.h"

namespace orvella {
namespace {

// Video-range black, with the neutral chroma below, for the bars around the fitted picture.
constexpr std::uint8_t kBlackLuma = 16;  // video range
constexpr std::uint8_t kNeutralChroma = 128;
// Vertical weights in 8 bits, so that a row's sums of bytes fit 16 bits (and vectorise well);
// horizontal weights in 14 bits over those sums, within 32 bits.
constexpr int kVerticalBits = 8;
// 8 + 14 = 22 fraction bits in all: a vertical sum is at most 255 × 256 = 65,280, and times
// horizontal weights totalling 16,384 gives 1,069,547,520, under 2^31.
constexpr int kHorizontalBits = 14;

// Rounds up to a multiple of four: 7 to 8, and 8 stays 8.
std::size_t roundUp4(std::size_t v) { return (v + 3) & ~std::size_t(3); }
int roundUp2(int v) { return (v + 1) & ~1; }

// The largest rectangle of the source's aspect ratio inside width × height, centred, on even
// coordinates so that the chroma samples line up.
PixelRect fit(int sourceWidth, int sourceHeight, int width, int height) {
  // 1920×1080 into 640×640: wide 1,228,800 exceeds tall 691,200, so the height becomes 360, placed
  // at x 0 and y 140; the minimum of 2 keeps a very flat source non-empty.
  PixelRect r{0, 0, width, height};
  const long long wide = static_cast<long long>(sourceWidth) * height;
  const long long tall = static_cast<long long>(sourceHeight) * width;
  if (wide > tall) {
    r.height = std::min(height, std::max(2, static_cast<int>(tall / sourceWidth) & ~1));
  } else if (tall > wide) {
    r.width = std::min(width, std::max(2, static_cast<int>(wide / sourceHeight) & ~1));
  }
  r.x = ((width - r.width) / 2) & ~1;
  r.y = ((height - r.height) / 2) & ~1;
  return r;
}

// Turns one axis's Resampler taps into integers with `bits` fraction bits, each destination sample
// padded to the same count so that its taps start at i × count.
YCbCrPictureWriter::Taps makeTaps(int sourceSize, int destinationSize, int bits) {
  const std::int32_t unit = 1 << bits;
  YCbCrPictureWriter::Taps taps;
  const Resampler resampler(sourceSize, destinationSize);
  for (int i = 0; i < destinationSize; ++i) {
    taps.count = std::max(taps.count, static_cast<int>(resampler.end(i) - resampler.begin(i)));
  }
  taps.index.reserve(static_cast<std::size_t>(taps.count) * static_cast<std::size_t>(std::max(0, destinationSize)));
  taps.weight.reserve(taps.index.capacity());
  for (int i = 0; i < destinationSize; ++i) {
    const std::size_t from = taps.weight.size();
    std::int32_t total = 0;
    int last = 0;
    for (const Resampler::Tap* t = resampler.begin(i); t != resampler.end(i); ++t) {
      const auto w = static_cast<std::int32_t>(std::lround(t->weight * unit));
      taps.index.push_back(t->index);
      taps.weight.push_back(w);
      total += w;
      last = t->index;
    }
    // Exactly one in sum, so that a flat area keeps its value: the rounding goes to the largest.
    if (taps.weight.size() > from) {
      // Three thirds at 256 round to 85 each, total 255, and the first of them gets the missing 1.
      auto largest = std::max_element(taps.weight.begin() + static_cast<std::ptrdiff_t>(from), taps.weight.end());
      *largest += unit - total;
    }
    // Padding taps repeat the last index with weight zero, so they stay in range and add nothing.
    while (taps.weight.size() < from + static_cast<std::size_t>(taps.count)) {
      taps.index.push_back(last);
      taps.weight.push_back(0);
    }
  }
  return taps;
}

// One channel of a destination plane: sample (x, y) is at base + y·stride + x·step.
struct Channel {
  std::uint8_t* base;
  std::size_t stride;
  // 1 for planar luma and I420 chroma, 2 for NV12 chroma and YUY2 luma, 4 for YUY2 chroma.
  std::size_t step;
};

// One destination row of `channels` interleaved channels from a row of vertical sums (bytes with
// 8 fraction bits), K taps per sample. Weights are not negative and add up to one, so every result
// is a byte already.
template <int K, int C>
void horizontalRow(const std::uint16_t* sums, const int* index, const std::int32_t* weight, int width, std::uint8_t* const* out,
                   const std::size_t* step) {
  // Each tap weights C consecutive sums at its source column, in 32 bits.
  for (int x = 0; x < width; ++x) {
    std::int32_t total[C] = {};
    for (int k = 0; k < K; ++k) {
      const std::int32_t w = weight[x * K + k];
      const std::uint16_t* s = sums + index[x * K + k] * C;
      for (int c = 0; c < C; ++c) total[c] += w * s[c];
    }
    // Adds half of 2^22 before the shift, so results round to nearest.
    for (int c = 0; c < C; ++c) out[c][static_cast<std::size_t>(x) * step[c]] = static_cast<std::uint8_t>((total[c] + (1 << (kVerticalBits + kHorizontalBits - 1))) >> (kVerticalBits + kHorizontalBits));
  }
}

// Counts of 1 to 7 go to an instance with the count fixed at compile time; larger counts take the
// general loop below.
template <int C>
void horizontalRowAnyTaps(const std::uint16_t* sums, const YCbCrPictureWriter::Taps& tx, int width, std::uint8_t* const* out,
                          const std::size_t* step) {
  const int* index = tx.index.data();
  const std::int32_t* weight = tx.weight.data();
  switch (tx.count) {
    case 1: return horizontalRow<1, C>(sums, index, weight, width, out, step);
    case 2: return horizontalRow<2, C>(sums, index, weight, width, out, step);
    case 3: return horizontalRow<3, C>(sums, index, weight, width, out, step);
    case 4: return horizontalRow<4, C>(sums, index, weight, width, out, step);
    case 5: return horizontalRow<5, C>(sums, index, weight, width, out, step);
    case 6: return horizontalRow<6, C>(sums, index, weight, width, out, step);
    case 7: return horizontalRow<7, C>(sums, index, weight, width, out, step);
    default: break;
  }
  for (int x = 0; x < width; ++x) {
    std::int32_t total[C] = {};
    for (int k = 0; k < tx.count; ++k) {
      const std::size_t t = static_cast<std::size_t>(x) * static_cast<std::size_t>(tx.count) + static_cast<std::size_t>(k);
      for (int c = 0; c < C; ++c) total[c] += weight[t] * sums[index[t] * C + c];
    }
    for (int c = 0; c < C; ++c) out[c][static_cast<std::size_t>(x) * step[c]] = static_cast<std::uint8_t>((total[c] + (1 << (kVerticalBits + kHorizontalBits - 1))) >> (kVerticalBits + kHorizontalBits));
  }
}

// Resamples a plane of C interleaved channels into `rect` of the destination channels,
// vertically into one scratch row of sums, then horizontally.
template <int C>
void resample(const std::uint8_t* source, std::size_t sourceStride, int sourceWidth, const Channel* out, const PixelRect& rect,
              const YCbCrPictureWriter::Taps& tx, const YCbCrPictureWriter::Taps& ty, std::uint16_t* scratch) {
  // Interleaved bytes per source row, all of which are summed.
  const int n = sourceWidth * C;
  for (int y = 0; y < rect.height; ++y) {
    const std::size_t t0 = static_cast<std::size_t>(y) * static_cast<std::size_t>(ty.count);
    {
      // The first tap sets the sums, so the scratch row needs no clearing between rows.
      const std::uint8_t* row = source + static_cast<std::size_t>(ty.index[t0]) * sourceStride;
      const auto w = static_cast<std::uint16_t>(ty.weight[t0]);
      for (int i = 0; i < n; ++i) scratch[i] = static_cast<std::uint16_t>(w * row[i]);
    }
    for (std::size_t t = t0 + 1; t < t0 + static_cast<std::size_t>(ty.count); ++t) {
      const auto w = static_cast<std::uint16_t>(ty.weight[t]);
      // Padding taps carry weight zero and are skipped.
      if (w == 0) continue;
      const std::uint8_t* row = source + static_cast<std::size_t>(ty.index[t]) * sourceStride;
      // The weights of a sample add up to 256, so a sum stays within 255 × 256 and never wraps in
      // 16 bits.
      for (int i = 0; i < n; ++i) scratch[i] = static_cast<std::uint16_t>(scratch[i] + w * row[i]);
    }
    std::uint8_t* targets[C];
    std::size_t steps[C];
    for (int c = 0; c < C; ++c) {
      targets[c] = out[c].base + static_cast<std::size_t>(rect.y + y) * out[c].stride + static_cast<std::size_t>(rect.x) * out[c].step;
      steps[c] = out[c].step;
    }
    horizontalRowAnyTaps<C>(scratch, tx, rect.width, targets, steps);
  }
}

}  // namespace

// The format's display name; "?" for a value outside the enumeration.
const char* toString(YCbCrPictureFormat format) {
  switch (format) {
    case YCbCrPictureFormat::nv12: return "NV12";
    case YCbCrPictureFormat::i420: return "I420";
    case YCbCrPictureFormat::yuy2: return "YUY2";
  }
  return "?";
}

// Tight layout: rows rounded up to an even count and strides to multiples of four. NV12 at
// 641×361: stride 644, chroma at 644 × 362 = 233,128, and 349,692 bytes in all.
YCbCrPictureLayout YCbCrPictureLayout::packed(YCbCrPictureFormat format, int width, int height) {
  YCbCrPictureLayout l;
  l.format = format;
  // A non-positive size returns before width, height, strides or bytes are set.
  if (width <= 0 || height <= 0) return l;
  l.width = width;
  l.height = height;
  const auto w = static_cast<std::size_t>(width);
  const auto evenRows = static_cast<std::size_t>(roundUp2(height));
  switch (format) {
    case YCbCrPictureFormat::nv12:
      l.planeCount = 2;
      l.stride = {roundUp4(w), roundUp4(w), 0};
      l.offset = {0, l.stride[0] * evenRows, 0};
      l.bytes = l.offset[1] + l.stride[1] * (evenRows / 2);
      break;
    case YCbCrPictureFormat::i420: {
      l.planeCount = 3;
      // Half the even-rounded width, rounded up to four: 641 gives 321, then 324.
      const std::size_t chroma = roundUp4(static_cast<std::size_t>(roundUp2(width)) / 2);
      l.stride = {roundUp4(w), chroma, chroma};
      l.offset[1] = l.stride[0] * evenRows;
      l.offset[2] = l.offset[1] + chroma * (evenRows / 2);
      l.bytes = l.offset[2] + chroma * (evenRows / 2);
      break;
    }
    case YCbCrPictureFormat::yuy2:
      l.planeCount = 1;
      // Two bytes per pixel and every row kept, so no even-row rounding.
      l.stride = {roundUp4(w * 2), 0, 0};
      l.bytes = l.stride[0] * static_cast<std::size_t>(height);
      break;
  }
  return l;
}

// The caller's stride, raised to the row's minimum bytes; chroma rows are half the height rounded
// up, with no extra padding rows.
YCbCrPictureLayout YCbCrPictureLayout::withStride(YCbCrPictureFormat format, int width, int height, std::size_t stride) {
  YCbCrPictureLayout l;
  l.format = format;
  if (width <= 0 || height <= 0) return l;
  const auto w = static_cast<std::size_t>(width);
  const auto h = static_cast<std::size_t>(height);
  const std::size_t chromaRows = (h + 1) / 2;
  l.width = width;
  l.height = height;
  switch (format) {
    case YCbCrPictureFormat::nv12:
      stride = std::max(stride, w);
      l.planeCount = 2;
      l.stride = {stride, stride, 0};
      l.offset = {0, stride * h, 0};
      l.bytes = l.offset[1] + stride * chromaRows;
      break;
    case YCbCrPictureFormat::i420:
      stride = std::max(stride, w);
      l.planeCount = 3;
      l.stride = {stride, (stride + 1) / 2, (stride + 1) / 2};
      l.offset[1] = stride * h;
      l.offset[2] = l.offset[1] + l.stride[1] * chromaRows;
      l.bytes = l.offset[2] + l.stride[2] * chromaRows;
      break;
    case YCbCrPictureFormat::yuy2:
      stride = std::max(stride, 2 * w);
      l.planeCount = 1;
      l.stride = {stride, 0, 0};
      l.bytes = stride * h;
      break;
  }
  return l;
}

YCbCrPictureWriter::YCbCrPictureWriter(int sourceWidth, int sourceHeight, const YCbCrPictureLayout& layout)
    : sourceWidth_(std::max(0, sourceWidth)), sourceHeight_(std::max(0, sourceHeight)), layout_(layout) {
  // An empty source or picture returns before fitting or building taps.
  if (sourceWidth_ == 0 || sourceHeight_ == 0 || layout_.width <= 0 || layout_.height <= 0) return;
  fitted_ = fit(sourceWidth_, sourceHeight_, layout_.width, layout_.height);
  const bool yuy2 = layout_.format == YCbCrPictureFormat::yuy2;
  // Chroma samples per row and rows the layout has room for.
  const int pairs = yuy2 ? static_cast<int>(std::min<std::size_t>((static_cast<std::size_t>(layout_.width) + 1) / 2,
                                                                   layout_.stride[0] / 4))
                         : (layout_.width + 1) / 2;
  const int chromaRows = yuy2 ? layout_.height : (layout_.height + 1) / 2;
  fittedChroma_.x = fitted_.x / 2;
  fittedChroma_.y = yuy2 ? fitted_.y : fitted_.y / 2;
  // The chroma rectangle is clamped to what the layout holds, so an odd fitted edge cannot write
  // past the chroma area.
  fittedChroma_.width = std::min((fitted_.width + 1) / 2, pairs - fittedChroma_.x);
  fittedChroma_.height = std::min(yuy2 ? fitted_.height : (fitted_.height + 1) / 2, chromaRows - fittedChroma_.y);
  // A same-sized source is copied by repack, so no taps or scratch are built.
  if (sourceWidth_ == layout_.width && sourceHeight_ == layout_.height) return;  // repacked, not scaled
  const int sourceChromaWidth = (sourceWidth_ + 1) / 2, sourceChromaHeight = (sourceHeight_ + 1) / 2;
  lumaX_ = makeTaps(sourceWidth_, fitted_.width, kHorizontalBits);
  lumaY_ = makeTaps(sourceHeight_, fitted_.height, kVerticalBits);
  chromaX_ = makeTaps(sourceChromaWidth, fittedChroma_.width, kHorizontalBits);
  chromaY_ = makeTaps(sourceChromaHeight, fittedChroma_.height, kVerticalBits);
  // Wide enough for a luma row or an interleaved chroma row; for width 641 that is 642 sums.
  scratch_.resize(static_cast<std::size_t>(std::max(sourceWidth_, sourceChromaWidth * 2)));
}

// Frames of another format or size, or an empty layout, are ignored and leave the buffer
// untouched.
void YCbCrPictureWriter::write(const PixelBuffer& frame, std::uint8_t* out) {
  if (frame.format() != PixelFormat::yuv420BiPlanarVideoRange || frame.planeCount() != 2 ||
      frame.width() != sourceWidth_ || frame.height() != sourceHeight_ || layout_.bytes == 0) {
    return;
  }
  if (sourceWidth_ == layout_.width && sourceHeight_ == layout_.height) {
    repack(frame, out);
    return;
  }
  // Bars exist only when the fit is smaller than the picture; the resampling then overwrites the
  // fitted area.
  if (fitted_.width < layout_.width || fitted_.height < layout_.height) fillBlack(out);
  const auto& s = layout_.stride;
  const auto& o = layout_.offset;
  Channel luma{};
  Channel chroma[2]{};
  switch (layout_.format) {
    case YCbCrPictureFormat::nv12:
      luma = {out, s[0], 1};
      chroma[0] = {out + o[1], s[1], 2};
      chroma[1] = {out + o[1] + 1, s[1], 2};
      break;
    case YCbCrPictureFormat::i420:
      luma = {out, s[0], 1};
      chroma[0] = {out + o[1], s[1], 1};
      chroma[1] = {out + o[2], s[2], 1};
      break;
    case YCbCrPictureFormat::yuy2:
      luma = {out, s[0], 2};
      // A YUY2 pair is Y0 Cb Y1 Cr, so Cb and Cr sit at bytes 1 and 3 of every four.
      chroma[0] = {out + 1, s[0], 4};
      chroma[1] = {out + 3, s[0], 4};
      break;
  }
  // Luma and chroma reuse the same scratch row one after the other.
  resample<1>(frame.baseAddress(0), frame.bytesPerRow(0), sourceWidth_, &luma, fitted_, lumaX_, lumaY_, scratch_.data());
  resample<2>(frame.baseAddress(1), frame.bytesPerRow(1), frame.planeWidth(1), chroma, fittedChroma_, chromaX_, chromaY_,
              scratch_.data());
}

// Copies the rows of a same-sized frame: NV12 as they are, I420 with chroma split into two planes,
// YUY2 with luma and chroma interleaved.
void YCbCrPictureWriter::repack(const PixelBuffer& frame, std::uint8_t* out) const {
  const auto& s = layout_.stride;
  const auto& o = layout_.offset;
  const auto width = static_cast<std::size_t>(layout_.width);
  const std::uint8_t* luma = frame.baseAddress(0);
  const std::uint8_t* chroma = frame.baseAddress(1);
  const std::size_t lumaRow = frame.bytesPerRow(0), chromaRow = frame.bytesPerRow(1);
  // No more chroma rows than both the frame and the layout hold.
  const int chromaRows = std::min(frame.planeHeight(1), fittedChroma_.height);
  const auto pairs = static_cast<std::size_t>(fittedChroma_.width);
  switch (layout_.format) {
    case YCbCrPictureFormat::nv12:
      for (int y = 0; y < layout_.height; ++y) std::memcpy(out + y * s[0], luma + y * lumaRow, width);
      for (int y = 0; y < chromaRows; ++y) std::memcpy(out + o[1] + y * s[1], chroma + y * chromaRow, 2 * pairs);
      break;
    case YCbCrPictureFormat::i420:
      for (int y = 0; y < layout_.height; ++y) std::memcpy(out + y * s[0], luma + y * lumaRow, width);
      for (int y = 0; y < chromaRows; ++y) {
        const std::uint8_t* from = chroma + y * chromaRow;
        std::uint8_t* cb = out + o[1] + y * s[1];
        std::uint8_t* cr = out + o[2] + y * s[2];
        for (std::size_t x = 0; x < pairs; ++x) {
          cb[x] = from[2 * x];
          cr[x] = from[2 * x + 1];
        }
      }
      break;
    case YCbCrPictureFormat::yuy2:
      for (int y = 0; y < layout_.height; ++y) {
        const std::uint8_t* l = luma + y * lumaRow;
        // Each chroma row serves two luma rows, clamped to the frame's last chroma row.
        const std::uint8_t* c = chroma + std::min(y / 2, frame.planeHeight(1) - 1) * chromaRow;
        std::uint8_t* row = out + y * s[0];
        const std::size_t whole = std::min(pairs, width / 2);  // pairs with both pixels
        for (std::size_t p = 0; p < whole; ++p) {
          row[4 * p] = l[2 * p];
          row[4 * p + 1] = c[2 * p];
          row[4 * p + 2] = l[2 * p + 1];
          row[4 * p + 3] = c[2 * p + 1];
        }
        for (std::size_t p = whole; p < pairs; ++p) {  // an odd width's last pixel
          // The single luma sample fills both luma slots of the last pair.
          row[4 * p] = row[4 * p + 2] = l[2 * p];
          row[4 * p + 1] = c[2 * p];
          row[4 * p + 3] = c[2 * p + 1];
        }
      }
      break;
  }
}

// Paints the whole buffer black; write then draws the fitted picture over it.
void YCbCrPictureWriter::fillBlack(std::uint8_t* out) const {
  const auto& s = layout_.stride;
  const auto& o = layout_.offset;
  const auto rows = static_cast<std::size_t>(layout_.height);
  switch (layout_.format) {
    case YCbCrPictureFormat::nv12:
    case YCbCrPictureFormat::i420:
      std::memset(out, kBlackLuma, o[1]);
      std::memset(out + o[1], kNeutralChroma, layout_.bytes - o[1]);
      break;
    case YCbCrPictureFormat::yuy2:
      for (std::size_t y = 0; y < rows; ++y) {
        std::uint8_t* row = out + y * s[0];
        // Bytes alternate luma and chroma across the full stride; an odd stride's last byte is
        // left as it was.
        for (std::size_t x = 0; x + 1 < s[0]; x += 2) {
          row[x] = kBlackLuma;
          row[x + 1] = kNeutralChroma;
        }
      }
      break;
  }
}

}  // namespace orvella
