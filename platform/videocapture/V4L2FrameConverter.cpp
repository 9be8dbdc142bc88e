/*
 * Turns one captured V4L2 frame in NV12, YUYV or MJPEG into a preallocated 420v pixel buffer of
 * the same size. create checks the size and format and, for MJPEG only, opens an FFmpeg decoder
 * held in Decoder; convert checks the target buffer and dispatches on the format. NV12 is copied
 * row by row, and YUYV is repacked with chroma averaged over pairs of rows. MJPEG is decoded and
 * then passed through a cached swscale context that outputs NV12 and maps full range to video
 * range.
 */
#include "platform/videocapture/V4L2FrameConverter.h"

#include <linux/videodev2.h>

#include <cstring>
#include <vector>

#include "platform/videocapture/FFmpeg.h"

namespace orvella {
namespace {

// The full-range twins of the JPEG formats, so that the scaler is told the range explicitly.
AVPixelFormat withoutRangeAlias(AVPixelFormat format, bool& fullRange) {
  // fullRange is set only for the J formats; for any other format it keeps the value read from the
  // frame's colour range.
  switch (format) {
    case AV_PIX_FMT_YUVJ420P: fullRange = true; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: fullRange = true; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: fullRange = true; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: fullRange = true; return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: fullRange = true; return AV_PIX_FMT_YUV411P;
    default: return format;
  }
}

}  // namespace

// Holds the decoding state reused across frames; only an MJPEG converter has one.
struct V4L2FrameConverter::Decoder {
  AVCodecContext* context = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  SwsContext* scaler = nullptr;
  AVPixelFormat scalerFormat = AV_PIX_FMT_NONE;
  bool scalerFullRange = false;
  // The compressed frame with the zeroed padding the decoder reads past its end.
  std::vector<std::uint8_t> input;

  ~Decoder() {
    ff::sws_freeContext(scaler);
    ff::av_frame_free(&frame);
    ff::av_packet_free(&packet);
    ff::avcodec_free_context(&context);
  }
};

std::unique_ptr<V4L2FrameConverter> V4L2FrameConverter::create(std::uint32_t fourcc, int width, int height,
                                                               std::size_t bytesPerLine) {
  // Only even sizes are accepted, since 4:2:0 chroma halves each dimension.
  if (width <= 0 || height <= 0 || width % 2 || height % 2) return nullptr;
  if (fourcc != V4L2_PIX_FMT_NV12 && fourcc != V4L2_PIX_FMT_YUYV && fourcc != V4L2_PIX_FMT_MJPEG) return nullptr;
  std::unique_ptr<V4L2FrameConverter> converter(new V4L2FrameConverter(fourcc, width, height, bytesPerLine));
  if (fourcc != V4L2_PIX_FMT_MJPEG) return converter;

  if (!ff::load()) return nullptr;  // no JPEG decoder
  auto decoder = std::make_unique<Decoder>();
  const AVCodec* codec = ff::avcodec_find_decoder(AV_CODEC_ID_MJPEG);
  if (!codec) return nullptr;
  decoder->context = ff::avcodec_alloc_context3(codec);
  decoder->packet = ff::av_packet_alloc();
  decoder->frame = ff::av_frame_alloc();
  // An early return frees the half-built decoder and converter through their unique_ptrs.
  if (!decoder->context || !decoder->packet || !decoder->frame) return nullptr;
  // This sets a single decoding thread; convertMJPEG expects the frame for a packet to be ready
  // right after that packet is sent.
  decoder->context->thread_count = 1;
  if (ff::avcodec_open2(decoder->context, codec, nullptr) < 0) return nullptr;
  converter->decoder_ = std::move(decoder);
  return converter;
}

V4L2FrameConverter::V4L2FrameConverter(std::uint32_t fourcc, int width, int height, std::size_t bytesPerLine)
    : fourcc_(fourcc), width_(width), height_(height), bytesPerLine_(bytesPerLine) {}

V4L2FrameConverter::~V4L2FrameConverter() = default;

bool V4L2FrameConverter::convert(const std::uint8_t* data, std::size_t size, PixelBuffer& to) {
  // The target must be a 420v buffer of exactly the size given to create; otherwise nothing is
  // written.
  if (!data || to.format() != PixelFormat::yuv420BiPlanarVideoRange || to.width() != width_ ||
      to.height() != height_) {
    return false;
  }
  switch (fourcc_) {
    case V4L2_PIX_FMT_NV12: return convertNV12(data, size, to);
    case V4L2_PIX_FMT_YUYV: return convertYUYV(data, size, to);
    default: return convertMJPEG(data, size, to);
  }
}

bool V4L2FrameConverter::convertNV12(const std::uint8_t* data, std::size_t size, PixelBuffer& to) const {
  const std::size_t w = static_cast<std::size_t>(width_);
  // A bytesPerLine below the width, such as 0, falls back to the packed width.
  const std::size_t stride = std::max(bytesPerLine_, w);
  const std::size_t h = static_cast<std::size_t>(height_);
  // The chroma plane follows the luma plane at the same stride; the last row needs no padding.
  if (size < stride * (h + h / 2 - 1) + w) return false;
  // For 640x480 at stride 640, the size check asks for 640 * 719 + 640 = 460800 bytes. Each row
  // copies only w bytes, so the source's row padding is skipped.
  for (std::size_t y = 0; y < h; ++y) std::memcpy(to.baseAddress(0) + y * to.bytesPerRow(0), data + y * stride, w);
  const std::uint8_t* chroma = data + stride * h;
  // The chroma plane has h/2 rows of w bytes with U and V interleaved, the same layout as the
  // target's plane 1.
  for (std::size_t y = 0; y < h / 2; ++y) {
    std::memcpy(to.baseAddress(1) + y * to.bytesPerRow(1), chroma + y * stride, w);
  }
  return true;
}

bool V4L2FrameConverter::convertYUYV(const std::uint8_t* data, std::size_t size, PixelBuffer& to) const {
  const std::size_t w = static_cast<std::size_t>(width_);
  // YUYV packs two pixels into four bytes, so a row holds at least 2*w bytes.
  const std::size_t stride = std::max(bytesPerLine_, 2 * w);
  const std::size_t h = static_cast<std::size_t>(height_);
  // The last row needs only its 2*w bytes, not the full stride.
  if (size < stride * (h - 1) + 2 * w) return false;
  // Rows are taken in pairs, and the even height required by create makes sure the bottom row
  // exists.
  for (std::size_t y = 0; y < h; y += 2) {
    const std::uint8_t* top = data + y * stride;
    const std::uint8_t* bottom = top + stride;
    std::uint8_t* lumaTop = to.baseAddress(0) + y * to.bytesPerRow(0);
    std::uint8_t* lumaBottom = lumaTop + to.bytesPerRow(0);
    std::uint8_t* chroma = to.baseAddress(1) + (y / 2) * to.bytesPerRow(1);
    for (std::size_t x = 0; x < w; x += 2) {
      const std::uint8_t* a = top + 2 * x;     // Y0 U Y1 V
      const std::uint8_t* b = bottom + 2 * x;
      lumaTop[x] = a[0];
      lumaTop[x + 1] = a[2];
      lumaBottom[x] = b[0];
      lumaBottom[x + 1] = b[2];
      // Going from 4:2:2 to 4:2:0, each chroma sample averages the two rows and rounds up; U
      // values of 100 and 103 give 102.
      chroma[x] = static_cast<std::uint8_t>((a[1] + b[1] + 1) / 2);
      chroma[x + 1] = static_cast<std::uint8_t>((a[3] + b[3] + 1) / 2);
    }
  }
  return true;
}

bool V4L2FrameConverter::convertMJPEG(const std::uint8_t* data, std::size_t size, PixelBuffer& to) {
  Decoder& d = *decoder_;
  // The upper limit keeps the size within the int that packet->size takes.
  if (size == 0 || size > (std::size_t{1} << 30)) return false;
  // The buffer is kept across frames and only resized. The zeroed tail is the padding FFmpeg
  // decoders may read past the data.
  d.input.resize(size + AV_INPUT_BUFFER_PADDING_SIZE);
  std::memcpy(d.input.data(), data, size);
  std::memset(d.input.data() + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  ff::av_packet_unref(d.packet);
  d.packet->data = d.input.data();
  d.packet->size = static_cast<int>(size);
  if (ff::avcodec_send_packet(d.context, d.packet) < 0) return false;
  ff::av_frame_unref(d.frame);
  // One packet must yield one frame; a decoder that asks for more input makes this frame fail.
  if (ff::avcodec_receive_frame(d.context, d.frame) < 0) return false;
  // A JPEG whose size differs from the one negotiated is refused rather than scaled.
  if (d.frame->width != width_ || d.frame->height != height_) return false;

  bool fullRange = d.frame->color_range == AVCOL_RANGE_JPEG;
  const AVPixelFormat format = withoutRangeAlias(static_cast<AVPixelFormat>(d.frame->format), fullRange);
  // The scaler is rebuilt only when the decoded pixel format or range changes from the cached one.
  if (!d.scaler || d.scalerFormat != format || d.scalerFullRange != fullRange) {
    ff::sws_freeContext(d.scaler);
    d.scaler = ff::sws_getContext(width_, height_, format, width_, height_, AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr,
                              nullptr, nullptr);
    d.scalerFormat = format;
    d.scalerFullRange = fullRange;
    if (!d.scaler) return false;
    // Only the range changes; the samples stay in the camera's own matrix, as with YUYV.
    const int* coefficients = ff::sws_getCoefficients(SWS_CS_ITU601);
    // The source range follows the frame and the target range is video (0). Brightness 0, with
    // contrast and saturation at 1<<16 (1.0 in 16.16 fixed point), leaves the picture otherwise
    // unchanged.
    ff::sws_setColorspaceDetails(d.scaler, coefficients, fullRange ? 1 : 0, coefficients, 0, 0, 1 << 16, 1 << 16);
  }
  std::uint8_t* planes[4] = {to.baseAddress(0), to.baseAddress(1), nullptr, nullptr};
  const int strides[4] = {static_cast<int>(to.bytesPerRow(0)), static_cast<int>(to.bytesPerRow(1)), 0, 0};
  // sws_scale returns the number of output rows it wrote, so anything short of the full height
  // counts as failure.
  return ff::sws_scale(d.scaler, d.frame->data, d.frame->linesize, 0, height_, planes, strides) == height_;
}

}  // namespace orvella
