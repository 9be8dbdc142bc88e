#pragma once
// Writes video frames into a QuickTime movie (libavformat's "mov" muxer): H.264 through libx264
// when the codec library has it, else MPEG-4 Part 2; BT.709 video range, variable frame rate
// with each frame's own time stamp. The first frame fixes the size; later frames of another size
// are scaled to it.
//
// The file is created new (never replacing a file or following a link, mode 0600), since movies
// are written into shared folders such as /tmp.
//
// Threads: one thread at a time (the movie output's writing queue).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/video/PixelBuffer.h"

namespace orvella {

class MovieFileWriter {
 public:
  // None, with `error`, when the file exists or cannot be created.
  static std::unique_ptr<MovieFileWriter> create(const std::filesystem::path& path, std::string& error);
  // Closes the file; a movie that was not finished is left unplayable.
  ~MovieFileWriter();
  MovieFileWriter(const MovieFileWriter&) = delete;
  MovieFileWriter& operator=(const MovieFileWriter&) = delete;

  // Appends a '420v' or BGRA frame shown at `seconds` for `durationSeconds`. Times only grow: a
  // frame not later than the previous one is placed right after it.
  bool write(const PixelBuffer& frame, double seconds, double durationSeconds, std::string& error);
  // Flushes the encoder and completes the movie.
  bool finish(std::string& error);

  int frameCount() const { return frameCount_; }
  // From the first frame's time to the end of the last frame.
  double duration() const;
  // "h264" or "mpeg4": the codec the movie is written with, once the first frame is in.
  std::string codecName() const;

 private:
  struct Encoder;
  MovieFileWriter(int fd, std::filesystem::path path);
  bool open(int width, int height, std::string& error);
  bool drain(bool flushing, std::string& error);

  int fd_;
  std::filesystem::path path_;
  std::unique_ptr<Encoder> encoder_;
  int frameCount_ = 0;
  double firstSeconds_ = 0;
  double lastSeconds_ = 0;
  double lastDuration_ = 0;
  std::int64_t lastPts_ = -1;
  bool finished_ = false;
};

}  // namespace orvella
