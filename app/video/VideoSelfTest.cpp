/*
 * Runs the video self-test, which reads the virtual camera back like an ordinary capture client.
 * run() finds the device by a name substring and attaches a BGRA data output whose delegate
 * forwards frames weakly to this object. Each frame's sampled mean luma is added to counters under
 * countersMutex_, and report() logs them after 4 s. One second after report(), runMoviePhase()
 * records a movie through a second session for 3 s and stops that session 2 s later. Each delayed
 * step bails out once stop() has set stopped_, and session start and stop go through the serial
 * queue_.
 */
#include "app/video/VideoSelfTest.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "app/shell/DebugLog.h"
#include "platform/videocapture/VideoCaptureDataOutput.h"
#include "platform/videocapture/VideoCaptureDeviceDiscoverySession.h"

namespace orvella {
namespace {

// The data output holds its delegate strongly; this one holds the test weakly, so that the test
// (which owns the output through its session) can go.
class WeakFrameReceiver final : public VideoSampleBufferDelegate {
 public:
  explicit WeakFrameReceiver(std::weak_ptr<VideoSampleBufferDelegate> target) : target_(std::move(target)) {}
  // Once the test has been released, lock() yields null and the frame is dropped.
  void captureOutput(const VideoSampleBuffer& sample) override {
    if (auto t = target_.lock()) t->captureOutput(sample);
  }

 private:
  std::weak_ptr<VideoSampleBufferDelegate> target_;
};

// ["a", "b"]
std::string quotedList(const std::vector<std::string>& items) {
  // An empty vector gives "[]". Items are not escaped, so a quote inside an item is copied as it
  // is.
  std::string text = "[";
  for (std::size_t i = 0; i < items.size(); ++i) text += (i ? ", \"" : "\"") + items[i] + "\"";
  return text + "]";
}

}  // namespace

std::shared_ptr<VideoSelfTest> VideoSelfTest::create(std::shared_ptr<VideoCaptureSystem> capture,
                                                     std::filesystem::path moviePath) {
  // The constructor is private, so a test exists only inside a shared_ptr, which shared_from_this
  // and weak_from_this in later steps require.
  return std::shared_ptr<VideoSelfTest>(new VideoSelfTest(std::move(capture), std::move(moviePath)));
}

VideoSelfTest::VideoSelfTest(std::shared_ptr<VideoCaptureSystem> capture, std::filesystem::path moviePath)
    : capture_(std::move(capture)), moviePath_(std::move(moviePath)) {}

std::optional<VideoCaptureDevice> VideoSelfTest::findVirtualCamera() const {
  // Searches external, continuity and built-in wide-angle devices and returns the first whose
  // localized name contains the substring, or nullopt when none matches.
  const VideoCaptureDeviceDiscoverySession discovery(
      {VideoCaptureDeviceType::external, VideoCaptureDeviceType::continuityCamera,
       VideoCaptureDeviceType::builtInWideAngleCamera},
      capture_);
  for (const auto& device : discovery.devices()) {
    if (device.localizedName().find("Orvella") != std::string::npos) return device;
  }
  return std::nullopt;
}

void VideoSelfTest::run() {
  const auto device = findVirtualCamera();
  if (!device) {
    DebugLog::log("videotest: Orvella Camera not visible to AVFoundation");
    return;
  }
  DebugLog::log("videotest: capturing from " + device->localizedName() + " uid=" + device->uniqueID());
  std::string error;
  // On failure, the error argument receives the reason that is logged below.
  auto input = VideoCaptureDeviceInput::make(*device, &error);
  if (!input) {
    DebugLog::log("videotest: cannot open device: " + error);
    return;
  }
  if (!session_->canAddInput(input)) {
    DebugLog::log("videotest: canAddInput=false");
    return;
  }
  session_->addInput(input);
  auto output = VideoCaptureDataOutput::create();
  output->setPixelFormat(PixelFormat::bgra32);
  output->setSampleBufferDelegate(std::make_shared<WeakFrameReceiver>(weak_from_this()), queue_);
  // This check returns without a log line, unlike the other failures here.
  if (!session_->canAddOutput(output)) return;
  session_->addOutput(output);

  // The lambda captures the session pointer rather than this, so starting it keeps no reference to
  // the test.
  queue_.async([session = session_] { session->startRunning(); });
  // The weak wrapper skips report() if the test has been released by then.
  rt::DispatchQueue::main().asyncAfter(rt::seconds(4.0), rt::weakly(shared_from_this(), [](VideoSelfTest& test) {
    test.report();
  }));
}

void VideoSelfTest::stop() {
  stopped_ = true;
  // stopped_ is set before the sync. queue_ is serial, so sync first waits for any queued start or
  // recording block, then stops both sessions, and no callback of the test is left running.
  queue_.sync([this] {
    session_->stopRunning();
    movieSession_->stopRunning();
  });
  // Blocks until a movie being recorded has been written out.
  movieOutput_->waitUntilWritten();
}

void VideoSelfTest::captureOutput(const VideoSampleBuffer& sample) {
  const PixelBuffer* frame = sample.imageBuffer.get();
  if (!frame || frame->format() != PixelFormat::bgra32) return;
  // The middle row is height / 2, sampled at x = 0, 16, 32 and so on. For example, a width of 1920
  // gives 120 points.
  const int row = frame->height() / 2;
  const std::uint8_t* pixels = frame->baseAddress(0) + static_cast<std::size_t>(row) * frame->bytesPerRow(0);
  double sum = 0;
  int samples = 0;
  for (int x = 0; x < frame->width(); x += 16, ++samples) {
    const std::uint8_t* p = pixels + 4 * x;
    // The pixel is in BGRA byte order, so p[2] is red and p[0] is blue, weighted 0.299, 0.587 and
    // 0.114.
    sum += 0.299 * p[2] + 0.587 * p[1] + 0.114 * p[0];
  }
  // std::max guards a zero-width frame, where samples stays 0.
  const double mean = sum / std::max(1, samples);
  // The counters are read by report() on the main queue, hence the lock.
  std::lock_guard lock(countersMutex_);
  ++frameCount_;
  lumaSum_ += mean;
  lumaMin_ = std::min(lumaMin_, mean);
  lumaMax_ = std::max(lumaMax_, mean);
}

void VideoSelfTest::report() {
  if (stopped_) return;
  std::int64_t frames;
  double sum, min, max;
  {
    std::lock_guard lock(countersMutex_);
    frames = frameCount_;
    sum = lumaSum_;
    min = lumaMin_;
    max = lumaMax_;
  }
  // With no frames, the mean is -1 and min and max keep their starting values of 255 and 0, giving
  // the frames=0 result line.
  const double mean = frames >= 1 ? sum / static_cast<double>(frames) : -1;
  char line[256];
  std::snprintf(line, sizeof line,
                "videotest RESULT: frames=%" PRId64 " meanLuma=%.1f min=%.1f max=%.1f (placeholder ≈ constant "
                "dark; live scene varies and is brighter)",
                frames, mean, min, max);
  DebugLog::log(line);
  // The measuring session stops on queue_, and the movie phase follows 1 s later.
  queue_.async([session = session_] { session->stopRunning(); });
  rt::DispatchQueue::main().asyncAfter(rt::seconds(1.0), rt::weakly(shared_from_this(), [](VideoSelfTest& test) {
    test.runMoviePhase();
  }));
}

void VideoSelfTest::runMoviePhase() {
  if (stopped_) return;
  const auto device = findVirtualCamera();
  // The device is looked up again because the first session still holds its own input.
  auto input = device ? VideoCaptureDeviceInput::make(*device) : nullptr;
  if (!input || !movieSession_->canAddInput(input)) {
    DebugLog::log("videotest MOVIE: cannot open device for movie session");
    return;
  }
  movieSession_->addInput(input);
  std::vector<std::string> formats;
  for (const auto& f : device->formats()) formats.push_back(f.description());
  const auto active = device->activeFormat();
  DebugLog::log("videotest MOVIE: device formats=" + quotedList(formats) +
                " active=" + (active ? active->description() : std::string("nil")));
  if (!movieSession_->canAddOutput(movieOutput_)) {
    DebugLog::log("videotest MOVIE: cannot add movie output");
    return;
  }
  movieSession_->addOutput(movieOutput_);
  for (const auto& connection : movieOutput_->connections()) {
    std::vector<std::string> ports;
    for (const auto& port : connection.inputPorts) {
      // Each port is logged as its media type and numeric format subtype, or "nil" when it has
      // none.
      ports.push_back(port.mediaType + "/" + (port.formatSubtype ? std::to_string(*port.formatSubtype) : "nil"));
    }
    DebugLog::log("videotest MOVIE: connection enabled=" + logBool(connection.enabled) +
                  " active=" + logBool(connection.active) + " ports=" + quotedList(ports));
  }

  // Starting the session, deleting the previous movie and starting the recording happen in that
  // order on queue_, so an old file is gone before recording begins. A missing file's error is
  // ignored, and self is held strongly until the block has run.
  queue_.async([self = shared_from_this()] {
    self->movieSession_->startRunning();
    std::error_code ignored;
    std::filesystem::remove(self->moviePath_, ignored);
    self->movieOutput_->startRecording(self->moviePath_, self);
  });
  const auto main = rt::DispatchQueue::main();
  // After 3 s the recording stops, and 2 s after that the movie session stops. Each step locks the
  // weak pointer and checks stopped_ first, and main is captured so the inner delay can be
  // scheduled from inside.
  main.asyncAfter(rt::seconds(3.0), [weak = weak_from_this(), main] {
    auto self = weak.lock();
    if (!self || self->stopped_) return;
    self->movieOutput_->stopRecording();
    main.asyncAfter(rt::seconds(2.0), [weak] {
      auto self = weak.lock();
      if (self && !self->stopped_) self->queue_.async([session = self->movieSession_] { session->stopRunning(); });
    });
  });
}

void VideoSelfTest::fileOutputDidFinishRecording(VideoCaptureMovieFileOutput& output, const std::filesystem::path& file,
                                                 const std::vector<VideoCaptureConnection>&,
                                                 const std::optional<std::string>& error) {
  std::error_code ec;
  // If the file cannot be sized, ec is set and the logged size is 0.
  const auto size = std::filesystem::file_size(file, ec);
  char duration[32];
  std::snprintf(duration, sizeof duration, "%.2f", output.recordedDuration());
  DebugLog::log(std::string("videotest MOVIE: duration=") + duration + "s size=" +
                std::to_string(ec ? std::uintmax_t{0} : size) + " bytes error=" + (error ? *error : "none") +
                " (0s/near-empty = strict timing path rejects our frames, as QuickTime/Zoom do)");
}

}  // namespace orvella
