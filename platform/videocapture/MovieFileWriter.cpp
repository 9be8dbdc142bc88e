/*
 * Records pixel buffers into a QuickTime movie through FFmpeg, writing through the writer's own
 * file descriptor. create() only makes the file; the first write() loads FFmpeg and builds the
 * encoder at that frame's size. Each frame is copied or converted into one reusable encoder frame,
 * sent to the encoder, and the resulting packets are drained into the muxer. finish() flushes the
 * encoder, writes the trailer and refuses later writes. The destructor does not finish the movie.
 */
#include "platform/videocapture/MovieFileWriter.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/videocapture/FFmpeg.h"

namespace orvella {
namespace {

// Movie time base: QuickTime's customary 600 units per second, fine enough for 30 fps.
constexpr AVRational kTimeBase{1, 600};

// Turns an FFmpeg error code into its message, in a zeroed buffer of FFmpeg's maximum message
// size.
std::string avError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  ff::av_strerror(code, text, sizeof text);
  return text;
}

// Output callback for the custom I/O context: loops until every byte is written, so short writes
// are resumed and EINTR is retried. Returns the full size, or the negated errno as an FFmpeg
// error.
int writePacket(void* opaque, std::uint8_t* data, int size) {
  const int fd = *static_cast<int*>(opaque);
  int done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, static_cast<std::size_t>(size - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return AVERROR(errno);
    }
    done += static_cast<int>(n);
  }
  return done;
}

// Seek callback. An AVSEEK_SIZE query answers with the file size from fstat. Otherwise the
// AVSEEK_FORCE bit is stripped so lseek gets a plain whence.
std::int64_t seekFile(void* opaque, std::int64_t offset, int whence) {
  const int fd = *static_cast<int*>(opaque);
  if (whence & AVSEEK_SIZE) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : AVERROR(errno);
  }
  const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : static_cast<std::int64_t>(at);
}

// Formats outside the three known ones map to AV_PIX_FMT_NONE.
AVPixelFormat avFormat(PixelFormat f) {
  switch (f) {
    case PixelFormat::yuv420BiPlanarVideoRange: return AV_PIX_FMT_NV12;
    case PixelFormat::bgra32: return AV_PIX_FMT_BGRA;
    case PixelFormat::oneComponent8: return AV_PIX_FMT_GRAY8;
  }
  return AV_PIX_FMT_NONE;
}

// A codec that publishes no pixel format list counts as not supporting the format.
bool supports(const AVCodec* codec, AVPixelFormat format) {
  if (!codec->pix_fmts) return false;
  for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f) {
    if (*f == format) return true;
  }
  return false;
}

}  // namespace

// Owns every FFmpeg object of one recording. The descriptor is only borrowed: the writer closes
// fd_ itself.
struct MovieFileWriter::Encoder {
  int fd = -1;
  AVFormatContext* format = nullptr;
  AVIOContext* io = nullptr;
  AVCodecContext* codec = nullptr;
  AVStream* stream = nullptr;
  AVFrame* frame = nullptr;  // scaled frames
  AVPacket* packet = nullptr;
  SwsContext* scaler = nullptr;
  int width = 0;
  int height = 0;

  ~Encoder() {
    ff::sws_freeContext(scaler);
    ff::av_packet_free(&packet);
    ff::av_frame_free(&frame);
    ff::avcodec_free_context(&codec);
    if (format) ff::avformat_free_context(format);
    if (io) {
      // The I/O buffer is freed through the context's own pointer before the context itself.
      ff::av_freep(&io->buffer);
      ff::avio_context_free(&io);
    }
  }
};

// O_EXCL refuses an existing file, and O_NOFOLLOW refuses a symbolic link as the final component.
// The file is readable only by its owner. FFmpeg is not needed yet.
std::unique_ptr<MovieFileWriter> MovieFileWriter::create(const std::filesystem::path& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot create " + path.string() + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<MovieFileWriter>(new MovieFileWriter(fd, path));
}

MovieFileWriter::MovieFileWriter(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}

// The encoder goes first, so nothing writes through the descriptor after it is closed.
MovieFileWriter::~MovieFileWriter() {
  encoder_.reset();
  if (fd_ >= 0) ::close(fd_);
}

// Each failure returns with e still local, so its destructor frees whatever was built. Sizes are
// rounded down to even and at least 2: 641x481 becomes 640x480, and width 1 becomes 2.
bool MovieFileWriter::open(int width, int height, std::string& error) {
  if (!ff::load()) {
    error = "FFmpeg's libraries cannot be loaded";
    return false;
  }
  auto e = std::make_unique<Encoder>();
  e->fd = fd_;
  // 4:2:0 wants even sizes.
  e->width = std::max(2, width & ~1);
  e->height = std::max(2, height & ~1);
  int status = ff::avformat_alloc_output_context2(&e->format, nullptr, "mov", path_.c_str());
  if (status < 0 || !e->format) {
    error = "no QuickTime muxer: " + avError(status);
    return false;
  }
  constexpr int kIOBufferSize = 64 * 1024;
  auto* ioBuffer = static_cast<std::uint8_t*>(ff::av_malloc(kIOBufferSize));
  // The callbacks get a pointer to the writer's fd_, which lives as long as the writer.
  e->io = ff::avio_alloc_context(ioBuffer, kIOBufferSize, 1, &fd_, nullptr, writePacket, seekFile);
  if (!e->io) {
    ff::av_free(ioBuffer);
    error = "out of memory";
    return false;
  }
  e->format->pb = e->io;
  e->format->flags |= AVFMT_FLAG_CUSTOM_IO;

  const AVCodec* codec = ff::avcodec_find_encoder_by_name("libx264");
  // libx264 is preferred, with FFmpeg's MPEG-4 encoder as the fallback.
  if (!codec) codec = ff::avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  if (!codec) {
    error = "no video encoder";
    return false;
  }
  e->codec = ff::avcodec_alloc_context3(codec);
  e->codec->width = e->width;
  e->codec->height = e->height;
  e->codec->time_base = kTimeBase;
  e->codec->framerate = AVRational{30, 1};
  // NV12 when the encoder takes it, so matching sources can be copied without conversion.
  // Otherwise planar 4:2:0.
  e->codec->pix_fmt = supports(codec, AV_PIX_FMT_NV12) ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
  // A keyframe every 30 frames, and no B-frames, so the encoder does not reorder frames.
  e->codec->gop_size = 30;
  e->codec->max_b_frames = 0;
  e->codec->thread_count = 2;
  e->codec->color_range = AVCOL_RANGE_MPEG;
  e->codec->colorspace = AVCOL_SPC_BT709;
  e->codec->color_primaries = AVCOL_PRI_BT709;
  e->codec->color_trc = AVCOL_TRC_BT709;
  // Only MPEG-4 gets a bit rate; libx264 is driven by CRF below.
  if (codec->id == AV_CODEC_ID_MPEG4) e->codec->bit_rate = 4'000'000;
  if (e->format->oformat->flags & AVFMT_GLOBALHEADER) e->codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (std::strcmp(codec->name, "libx264") == 0) {
    ff::av_opt_set(e->codec->priv_data, "preset", "ultrafast", 0);
    ff::av_opt_set(e->codec->priv_data, "crf", "23", 0);
    // The encoder's own reports (its statistics at the end) stay out of the program's output.
    ff::av_opt_set(e->codec->priv_data, "x264-params", "log=0", 0);
  }
  if ((status = ff::avcodec_open2(e->codec, codec, nullptr)) < 0) {
    error = "cannot open the " + std::string(codec->name) + " encoder: " + avError(status);
    return false;
  }
  e->stream = ff::avformat_new_stream(e->format, nullptr);
  if (!e->stream || ff::avcodec_parameters_from_context(e->stream->codecpar, e->codec) < 0) {
    error = "cannot add the video track";
    return false;
  }
  // The muxer may change the stream's time base while writing the header, which is why drain()
  // rescales each packet.
  e->stream->time_base = kTimeBase;
  if ((status = ff::avformat_write_header(e->format, nullptr)) < 0) {
    error = "cannot write the movie header: " + avError(status);
    return false;
  }
  e->frame = ff::av_frame_alloc();
  e->packet = ff::av_packet_alloc();
  if (!e->frame || !e->packet) {
    error = "out of memory";
    return false;
  }
  e->frame->format = e->codec->pix_fmt;
  e->frame->width = e->width;
  e->frame->height = e->height;
  // Allocates the frame's planes once; every write reuses them.
  if (ff::av_frame_get_buffer(e->frame, 0) < 0) {
    error = "out of memory";
    return false;
  }
  encoder_ = std::move(e);
  return true;
}

bool MovieFileWriter::write(const PixelBuffer& frame, double seconds, double durationSeconds, std::string& error) {
  if (finished_) {
    error = "the movie is already finished";
    return false;
  }
  const AVPixelFormat source = avFormat(frame.format());
  // On a failed open the encoder is reset, so the next write tries to open again.
  if (!encoder_ && !open(frame.width(), frame.height(), error)) {
    encoder_.reset();
    return false;
  }
  Encoder& e = *encoder_;
  // Times are relative to the first frame. For example, a first frame at 10.0 s and a frame at
  // 10.05 s give pts 30.
  if (frameCount_ == 0) firstSeconds_ = seconds;
  std::int64_t pts = std::llround((seconds - firstSeconds_) * kTimeBase.den);
  // Keeps pts strictly increasing: a frame at the same or an earlier time gets one unit after the
  // last.
  if (pts <= lastPts_) pts = lastPts_ + 1;

  // The encoder may still hold the previous frame's data, so this gets private planes before
  // overwriting.
  if (ff::av_frame_make_writable(e.frame) < 0) {
    error = "out of memory";
    return false;
  }
  const std::uint8_t* planes[4] = {frame.baseAddress(0), frame.planeCount() > 1 ? frame.baseAddress(1) : nullptr,
                                   nullptr, nullptr};
  const int strides[4] = {static_cast<int>(frame.bytesPerRow(0)),
                          frame.planeCount() > 1 ? static_cast<int>(frame.bytesPerRow(1)) : 0, 0, 0};
  // A direct copy needs the same pixel format and the same size as the encoder. Anything else,
  // such as BGRA or an odd-sized first frame, goes through swscale.
  if (source == e.codec->pix_fmt && frame.width() == e.width && frame.height() == e.height) {
    // The encoder's own layout: the planes as they are. (swscale's unscaled NV12-to-NV12 path
    // writes no chroma in FFmpeg 5.1: the movie came out green.)
    ff::av_image_copy(e.frame->data, e.frame->linesize, planes, strides, source, e.width, e.height);
  } else {
    e.scaler = ff::sws_getCachedContext(e.scaler, frame.width(), frame.height(), source, e.width, e.height,
                                    e.codec->pix_fmt, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!e.scaler) {
      error = "cannot convert frames of this format";
      return false;
    }
    // Same range and matrix in and out: video range for BGRA sources.
    const int* bt709 = ff::sws_getCoefficients(SWS_CS_ITU709);
    const bool fromRGB = source == AV_PIX_FMT_BGRA;
    // The source is full range only for BGRA, and the output is video range. Brightness is 0;
    // contrast and saturation are 1.0 in 16.16 fixed point.
    ff::sws_setColorspaceDetails(e.scaler, bt709, fromRGB ? 1 : 0, bt709, 0, 0, 1 << 16, 1 << 16);
    ff::sws_scale(e.scaler, planes, strides, 0, frame.height(), e.frame->data, e.frame->linesize);
  }
  e.frame->pts = pts;
  e.frame->color_range = AVCOL_RANGE_MPEG;
  e.frame->colorspace = AVCOL_SPC_BT709;

  const int status = ff::avcodec_send_frame(e.codec, e.frame);
  if (status < 0) {
    error = "cannot encode a frame: " + avError(status);
    return false;
  }
  // State advances only after the encoder accepted the frame. lastSeconds_ comes from the adjusted
  // pts, not from seconds.
  lastPts_ = pts;
  lastSeconds_ = firstSeconds_ + static_cast<double>(pts) / kTimeBase.den;
  lastDuration_ = durationSeconds > 0 && std::isfinite(durationSeconds) ? durationSeconds : 1.0 / 30;
  ++frameCount_;
  return drain(false, error);
}

// Moves every ready packet to the muxer. EAGAIN means the encoder wants more input. During
// flushing, EOF means everything has come out.
bool MovieFileWriter::drain(bool flushing, std::string& error) {
  Encoder& e = *encoder_;
  for (;;) {
    int status = ff::avcodec_receive_packet(e.codec, e.packet);
    if (status == AVERROR(EAGAIN) || (flushing && status == AVERROR_EOF)) return true;
    if (status < 0) {
      error = "cannot encode a frame: " + avError(status);
      return false;
    }
    // From the codec's 1/600 units to whatever time base the stream ended up with.
    ff::av_packet_rescale_ts(e.packet, e.codec->time_base, e.stream->time_base);
    e.packet->stream_index = e.stream->index;
    status = ff::av_interleaved_write_frame(e.format, e.packet);
    if (status < 0) {
      error = "cannot write the movie: " + avError(status);
      return false;
    }
  }
}

bool MovieFileWriter::finish(std::string& error) {
  if (finished_) return true;
  // Set before any check, so a failed finish is not retried and later writes are refused.
  finished_ = true;
  if (!encoder_) {
    error = "no frames were recorded";
    return false;
  }
  // A null frame starts the encoder's flush. EOF means it was already flushing.
  int status = ff::avcodec_send_frame(encoder_->codec, nullptr);
  if (status < 0 && status != AVERROR_EOF) {
    error = "cannot finish encoding: " + avError(status);
    return false;
  }
  if (!drain(true, error)) return false;
  if ((status = ff::av_write_trailer(encoder_->format)) < 0) {
    error = "cannot complete the movie: " + avError(status);
    return false;
  }
  // Pushes the I/O buffer's remaining bytes to the file.
  ff::avio_flush(encoder_->io);
  return true;
}

// Spans from the first frame to the end of the last one. For example, 10.0 s to 12.0 s with a last
// duration of 1/30 s gives about 2.033 s.
double MovieFileWriter::duration() const {
  return frameCount_ == 0 ? 0.0 : lastSeconds_ - firstSeconds_ + lastDuration_;
}

std::string MovieFileWriter::codecName() const {
  if (!encoder_) return {};
  // Empty before the first frame opens the encoder. H.264 is always reported as "h264", whatever
  // name the library gives it.
  return encoder_->codec->codec_id == AV_CODEC_ID_H264 ? "h264" : ff::avcodec_get_name(encoder_->codec->codec_id);
}

}  // namespace orvella
