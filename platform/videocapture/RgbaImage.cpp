#include "platform/videocapture/RgbaImage.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace orvella {

std::optional<RgbaImage> RgbaImage::read(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0) return std::nullopt;
  struct Resources {
    AVFormatContext*& format;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    ~Resources() {
      av_frame_free(&frame);
      av_packet_free(&packet);
      avcodec_free_context(&codec);
      avformat_close_input(&format);
    }
  } r{format};
  if (!r.packet || !r.frame || avformat_find_stream_info(format, nullptr) < 0) return std::nullopt;
  const AVCodec* decoder = nullptr;
  const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (stream < 0 || !decoder) return std::nullopt;
  r.codec = avcodec_alloc_context3(decoder);
  if (!r.codec || avcodec_parameters_to_context(r.codec, format->streams[stream]->codecpar) < 0 ||
      avcodec_open2(r.codec, decoder, nullptr) < 0) {
    return std::nullopt;
  }
  bool decoded = false;
  while (!decoded && av_read_frame(format, r.packet) >= 0) {
    if (r.packet->stream_index == stream && avcodec_send_packet(r.codec, r.packet) >= 0) {
      decoded = avcodec_receive_frame(r.codec, r.frame) >= 0;
    }
    av_packet_unref(r.packet);
  }
  if (!decoded) {
    avcodec_send_packet(r.codec, nullptr);
    decoded = avcodec_receive_frame(r.codec, r.frame) >= 0;
  }
  if (!decoded || r.frame->width <= 0 || r.frame->height <= 0) return std::nullopt;

  RgbaImage image;
  image.width = r.frame->width;
  image.height = r.frame->height;
  image.pixels.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4);
  SwsContext* scaler = sws_getContext(image.width, image.height, static_cast<AVPixelFormat>(r.frame->format),
                                      image.width, image.height, AV_PIX_FMT_RGBA, SWS_POINT, nullptr, nullptr, nullptr);
  if (!scaler) return std::nullopt;
  std::uint8_t* planes[4] = {image.pixels.data(), nullptr, nullptr, nullptr};
  const int strides[4] = {image.width * 4, 0, 0, 0};
  sws_scale(scaler, r.frame->data, r.frame->linesize, 0, image.height, planes, strides);
  sws_freeContext(scaler);
  return image;
}

}  // namespace orvella
