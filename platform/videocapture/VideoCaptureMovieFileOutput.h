#pragma once
// A capture session's movie file output: records the session's frames into a QuickTime movie
// (MovieFileWriter) between startRecording() and stopRecording(). The recording also ends when
// the session stops. When the movie is complete, or the recording failed, the delegate hears of
// it once, on a global queue (a thread the capture layer chooses).
//
// Frames are encoded on the output's serial queue "orvella.moviefile"; while more than
// kMaxPendingFrames wait there, newer frames are dropped (the movie keeps each frame's own time).
//
// Threads: any. `mutex_` guards the current recording and the recorded duration; the writer is
// touched only on the writing queue.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/Dispatch.h"
#include "platform/videocapture/VideoCaptureOutput.h"

namespace orvella {

class VideoCaptureMovieFileOutput;

class MovieFileRecordingDelegate {
 public:
  virtual ~MovieFileRecordingDelegate() = default;
  // `error` is none for a complete movie.
  virtual void fileOutputDidFinishRecording(VideoCaptureMovieFileOutput& output, const std::filesystem::path& file,
                                            const std::vector<VideoCaptureConnection>& connections,
                                            const std::optional<std::string>& error) = 0;
};

class VideoCaptureMovieFileOutput final : public VideoCaptureOutput,
                                          public std::enable_shared_from_this<VideoCaptureMovieFileOutput> {
 public:
  static constexpr int kMaxPendingFrames = 8;

  static std::shared_ptr<VideoCaptureMovieFileOutput> create();

  // Starts a new movie at `file`, which must not exist yet (a recording in progress ends first).
  void startRecording(const std::filesystem::path& file, std::shared_ptr<MovieFileRecordingDelegate> delegate);
  void stopRecording();
  bool isRecording() const;
  // Seconds recorded so far in the current recording, or in the last one once it has ended.
  double recordedDuration() const;
  // Returns once the frames handed to the writing queue are written and an ended recording's
  // movie is complete (its delegate may hear of it later). Not on the writing queue.
  void waitUntilWritten() const;

 private:
  struct Recording;
  VideoCaptureMovieFileOutput() = default;
  void receive(const VideoSampleBuffer& sample) override;
  void sessionStopped() override;
  void write(const std::shared_ptr<Recording>& recording, const VideoSampleBuffer& sample);
  void finish(const std::shared_ptr<Recording>& recording);

  mutable std::mutex mutex_;
  std::shared_ptr<Recording> recording_;
  double recordedDuration_ = 0;
  const rt::DispatchQueue queue_{"orvella.moviefile"};
};

}  // namespace orvella
