#pragma once
// FFmpeg's libraries (avutil, swscale, avcodec, avformat), loaded when first needed instead of
// with the program: with the hundred and thirty libraries they bring along, loading and
// relocating them took about half of the program's start before main(), for the webcams' JPEG
// frames, still images and movies that most launches never touch.
//
// The capture layer calls FFmpeg only through ff::name(...), which forwards to the function of
// that name in the loaded libraries. Whatever reaches FFmpeg first checks ff::load(): where the
// libraries cannot be loaded it fails as when FFmpeg has no codec for the job. preload() loads
// them on a background thread, ahead of the first use.
//
// Any thread; loading happens once.
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

// Every FFmpeg function the capture layer calls.
#define ORVELLA_FFMPEG_FUNCTIONS(X)                                                                           \
  X(av_find_best_stream) X(av_frame_alloc) X(av_frame_free) X(av_frame_get_buffer) X(av_frame_make_writable) \
  X(av_frame_unref) X(av_free) X(av_freep) X(av_image_copy) X(av_interleaved_write_frame) X(av_malloc)       \
  X(av_opt_set) X(av_packet_alloc) X(av_packet_free) X(av_packet_rescale_ts) X(av_packet_unref)              \
  X(av_read_frame) X(av_strerror) X(av_write_trailer) X(avcodec_alloc_context3) X(avcodec_find_decoder)      \
  X(avcodec_find_encoder) X(avcodec_find_encoder_by_name) X(avcodec_free_context) X(avcodec_get_name)        \
  X(avcodec_open2) X(avcodec_parameters_from_context) X(avcodec_parameters_to_context)                       \
  X(avcodec_receive_frame) X(avcodec_receive_packet) X(avcodec_send_frame) X(avcodec_send_packet)            \
  X(avformat_alloc_output_context2) X(avformat_close_input) X(avformat_find_stream_info)                     \
  X(avformat_free_context) X(avformat_new_stream) X(avformat_open_input) X(avformat_write_header)            \
  X(avio_alloc_context) X(avio_context_free) X(avio_flush) X(sws_freeContext) X(sws_getCachedContext)        \
  X(sws_getCoefficients) X(sws_getContext) X(sws_scale) X(sws_setColorspaceDetails)

namespace orvella::ff {

struct Functions {
#define ORVELLA_FFMPEG_POINTER(name) decltype(&::name) name = nullptr;
  ORVELLA_FFMPEG_FUNCTIONS(ORVELLA_FFMPEG_POINTER)
#undef ORVELLA_FFMPEG_POINTER
};

// The loaded functions; null where a library or one of the functions is missing.
const Functions* load();
// Starts loading on a background queue (nothing when already loaded or under way).
void preload();
// Before the program ends: waits for a preload under way and drops one not yet begun, so that the
// libraries' constructors never run on one thread while the process exits on another. load()
// still loads on demand afterwards.
void settlePreload();

#define ORVELLA_FFMPEG_FORWARD(name)                   \
  template <class... Args>                             \
  inline auto name(Args&&... args) {                   \
    return load()->name(std::forward<Args>(args)...); \
  }
ORVELLA_FFMPEG_FUNCTIONS(ORVELLA_FFMPEG_FORWARD)
#undef ORVELLA_FFMPEG_FORWARD

}  // namespace orvella::ff
