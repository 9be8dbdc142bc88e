#pragma once
// The video self-test: checks, without a user, that the virtual camera delivers the program's
// processed frames to an ordinary capture client. It opens the first camera whose name contains
// "Orvella" like any other application would, measures the brightness of what arrives for 4 s
// (32-bit BGRA frames, the middle row sampled every 16 pixels), then records a 3 s movie from it,
// and writes its findings to the debug log ("videotest ..." lines). A dark, constant picture means
// the extension shows its placeholder; a brighter, varying one means the program's frames arrive.
//
// Timeline from run(): measuring 0-4 s, the result line at 4 s, the movie phase at 5 s, recording
// about 5-8 s, the movie session stopped at 10 s. Each failure ends the test with its log line
// before the session of that phase starts.
//
// Threads: run(), stop(), the movie phase and the delayed steps on the main queue (the delayed
// steps hold the test weakly); the sessions' start and stop, the recording start and the measuring on the
// serial queue "orvella.videoselftest". `countersMutex_` guards the counters: the measuring writes
// them, the 4 s step reads them once. The movie's completion arrives on a global queue and touches
// no field.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/runtime/Dispatch.h"
#include "platform/videocapture/VideoCaptureMovieFileOutput.h"
#include "platform/videocapture/VideoCaptureSession.h"
#include "platform/videocapture/VideoCaptureSystem.h"
#include "platform/videocapture/VideoSampleBufferDelegate.h"

namespace orvella {

class VideoSelfTest final : public VideoSampleBufferDelegate,
                            public MovieFileRecordingDelegate,
                            public std::enable_shared_from_this<VideoSelfTest> {
 public:
  // Starts nothing.
  static std::shared_ptr<VideoSelfTest> create(std::shared_ptr<VideoCaptureSystem> capture,
                                               std::filesystem::path moviePath);

  // Starts the measuring phase and schedules the rest; returns at once. Main queue, once.
  void run();
  // The program's quit: both sessions stop, a movie being recorded is completed, and the steps
  // still scheduled do nothing. Main queue; returns once no frame of the test is in flight.
  void stop();

  // The measuring callback (self-test queue).
  void captureOutput(const VideoSampleBuffer& sample) override;
  // The movie's completion.
  void fileOutputDidFinishRecording(VideoCaptureMovieFileOutput& output, const std::filesystem::path& file,
                                    const std::vector<VideoCaptureConnection>& connections,
                                    const std::optional<std::string>& error) override;

 private:
  VideoSelfTest(std::shared_ptr<VideoCaptureSystem> capture, std::filesystem::path moviePath);
  std::optional<VideoCaptureDevice> findVirtualCamera() const;
  void report();
  void runMoviePhase();

  const std::shared_ptr<VideoCaptureSystem> capture_;
  const std::filesystem::path moviePath_;
  const std::shared_ptr<VideoCaptureSession> session_ = std::make_shared<VideoCaptureSession>();
  const rt::DispatchQueue queue_{"orvella.videoselftest"};
  const std::shared_ptr<VideoCaptureMovieFileOutput> movieOutput_ = VideoCaptureMovieFileOutput::create();
  const std::shared_ptr<VideoCaptureSession> movieSession_ = std::make_shared<VideoCaptureSession>();

  bool stopped_ = false;  // main queue

  std::mutex countersMutex_;
  std::int64_t frameCount_ = 0;
  double lumaSum_ = 0;
  double lumaMin_ = 255;
  double lumaMax_ = 0;
};

}  // namespace orvella
