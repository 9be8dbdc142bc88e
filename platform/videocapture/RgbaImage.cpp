/*
 * Decodes the first video frame of a file through the FFmpeg functions behind ff, after ff::load
 * succeeds, and converts it with swscale into tightly packed RGBA of the same size. Every FFmpeg
 * object is owned by a local Resources struct whose destructor frees it, so each early
 * std::nullopt return releases whatever was allocated by then. Packets are read until one frame
 * decodes; if the file ends first, a null packet flushes the decoder for a frame it still holds.
 */
#include "platform/videocapture/RgbaImage.h"

#include "platform/videocapture/FFmpeg.h"

namespace orvella {

std::optional<RgbaImage> RgbaImage::read(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec) || !ff::load()) return std::nullopt;
  AVFormatContext* format = nullptr;
  if (ff::avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0) return std::nullopt;
  struct Resources {
    // Held by reference, so avformat_close_input in the destructor closes and nulls the same
    // pointer the caller opened.
    AVFormatContext*& format;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = ff::av_packet_alloc();
    AVFrame* frame = ff::av_frame_alloc();
    ~Resources() {
      ff::av_frame_free(&frame);
      ff::av_packet_free(&packet);
      ff::avcodec_free_context(&codec);
      ff::avformat_close_input(&format);
    }
  } r{format};
  // Packet or frame allocation can fail. This is checked only now, once Resources already owns
  // them and will free whatever was allocated.
  if (!r.packet || !r.frame || ff::avformat_find_stream_info(format, nullptr) < 0) return std::nullopt;
  const AVCodec* decoder = nullptr;
  const int stream = ff::av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (stream < 0 || !decoder) return std::nullopt;
  r.codec = ff::avcodec_alloc_context3(decoder);
  if (!r.codec || ff::avcodec_parameters_to_context(r.codec, format->streams[stream]->codecpar) < 0 ||
      ff::avcodec_open2(r.codec, decoder, nullptr) < 0) {
    return std::nullopt;
  }
  bool decoded = false;
  while (!decoded && ff::av_read_frame(format, r.packet) >= 0) {
    if (r.packet->stream_index == stream && ff::avcodec_send_packet(r.codec, r.packet) >= 0) {
      // Only one receive per packet: the loop ends at the first frame that comes out.
      decoded = ff::avcodec_receive_frame(r.codec, r.frame) >= 0;
    }
    ff::av_packet_unref(r.packet);
  }
  if (!decoded) {
    ff::avcodec_send_packet(r.codec, nullptr);
    decoded = ff::avcodec_receive_frame(r.codec, r.frame) >= 0;
  }
  if (!decoded || r.frame->width <= 0 || r.frame->height <= 0) return std::nullopt;

  RgbaImage image;
  image.width = r.frame->width;
  image.height = r.frame->height;
  image.pixels.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4);
  SwsContext* scaler = ff::sws_getContext(image.width, image.height, static_cast<AVPixelFormat>(r.frame->format),
                                      image.width, image.height, AV_PIX_FMT_RGBA, SWS_POINT, nullptr, nullptr, nullptr);
  if (!scaler) return std::nullopt;
  std::uint8_t* planes[4] = {image.pixels.data(), nullptr, nullptr, nullptr};
  // A stride of width × 4 packs the rows of pixels without padding, as RgbaImage::pixel expects.
  const int strides[4] = {image.width * 4, 0, 0, 0};
  ff::sws_scale(scaler, r.frame->data, r.frame->linesize, 0, image.height, planes, strides);
  ff::sws_freeContext(scaler);
  return image;
}

}  // namespace orvella
