// The data output on real threads: a busy delegate never holds up the camera, and late frames are
// dropped (or queued, up to a bound) instead of piling up.
#include "platform/videocapture/VideoCaptureDataOutput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/videocapture/SimulatedCameras.h"
#include "platform/videocapture/VideoCaptureSession.h"

namespace orvella {
namespace {

using namespace std::chrono_literals;

class SlowDelegate final : public VideoSampleBufferDelegate {
 public:
  void captureOutput(const VideoSampleBuffer&) override {
    ++received;
    std::this_thread::sleep_for(25ms);
  }
  std::atomic<int> received{0};
};

struct Outcome {
  std::int64_t produced;
  int received;
  std::uint64_t dropped;
};

Outcome capture(bool discardsLate) {
  SimulatedCameras cameras;
  SimulatedCamera::Config config;
  config.sizes = {{64, 36}};
  config.frameRate = 200;
  auto camera = cameras.plugWebcam({}, config);
  VideoCaptureSession session;
  session.addInput(VideoCaptureDeviceInput::make(VideoCaptureDevice(camera)));
  auto output = VideoCaptureDataOutput::create();
  output->setAlwaysDiscardsLateVideoFrames(discardsLate);
  auto delegate = std::make_shared<SlowDelegate>();
  output->setSampleBufferDelegate(delegate, rt::DispatchQueue("orvella.capture"));
  session.addOutput(output);
  session.startRunning();
  std::this_thread::sleep_for(400ms);
  session.stopRunning();
  const int atStop = delegate->received.load();
  std::this_thread::sleep_for(100ms);
  EXPECT_LE(delegate->received.load(), atStop + 1) << "at most the frame in hand finishes after the stop";
  return {camera->framesDelivered(), delegate->received.load(), output->droppedFrameCount()};
}

TEST(VideoCaptureDataOutputConcurrency, ABusyDelegateNeverHoldsUpTheCamera) {
  for (bool discardsLate : {true, false}) {
    const Outcome run = capture(discardsLate);
    // 200 frames a second for 0.4 s; a delegate taking 25 ms per frame handles about 16.
    EXPECT_GT(run.produced, 40) << "the camera kept its pace";
    EXPECT_LT(run.received, 30);
    EXPECT_GT(run.dropped, 0u);
    EXPECT_LE(static_cast<std::int64_t>(run.received) + static_cast<std::int64_t>(run.dropped), run.produced);
    // Nothing waits beyond the mailbox: what was neither handled nor dropped fits in it.
    const std::int64_t waiting = run.produced - run.received - static_cast<std::int64_t>(run.dropped);
    EXPECT_LE(waiting, discardsLate ? 1 : static_cast<std::int64_t>(VideoCaptureDataOutput::kMaxWaitingFrames))
        << "discardsLate=" << discardsLate;
  }
}

}  // namespace
}  // namespace orvella
