// The data output on real threads: a busy delegate never holds up the camera, and late frames are
// dropped (or queued, up to a bound) instead of piling up.
#include "platform/videocapture/VideoCaptureDataOutput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/videocapture/SimulatedCameras.h"
#include "platform/videocapture/VideoCaptureSession.h"

namespace orvella {
namespace {

using namespace std::chrono_literals;

// Holds on to the first frame until released, as a delegate stuck in slow work would.
class StuckDelegate final : public VideoSampleBufferDelegate {
 public:
  void captureOutput(const VideoSampleBuffer&) override {
    ++received;
    std::unique_lock lock(mutex_);
    released_.wait(lock, [&] { return free_; });
    ++finished;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      free_ = true;
    }
    released_.notify_all();
  }
  std::atomic<int> received{0};
  std::atomic<int> finished{0};

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool free_ = false;
};

// Polls until `done` holds; the limit is far beyond what a loaded machine needs, so only a fault
// (a camera that waits for its delegate) runs into it.
template <typename Done>
bool waitFor(Done done, std::chrono::seconds limit = 60s) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return done();
}

TEST(VideoCaptureDataOutputConcurrency, ABusyDelegateNeverHoldsUpTheCamera) {
  for (bool discardsLate : {true, false}) {
    SCOPED_TRACE(discardsLate ? "discarding late frames" : "queueing late frames");
    SimulatedCameras cameras;
    SimulatedCamera::Config config;
    config.sizes = {{64, 36}};
    config.frameRate = 200;
    auto camera = cameras.plugWebcam({}, config);
    VideoCaptureSession session;
    session.addInput(VideoCaptureDeviceInput::make(VideoCaptureDevice(camera)));
    auto output = VideoCaptureDataOutput::create();
    output->setAlwaysDiscardsLateVideoFrames(discardsLate);
    auto delegate = std::make_shared<StuckDelegate>();
    const rt::DispatchQueue queue("orvella.capture");
    output->setSampleBufferDelegate(delegate, queue);
    session.addOutput(output);
    session.startRunning();

    // The delegate sits on its first frame; the camera goes on regardless.
    constexpr std::int64_t kFrames = 40;
    const bool cameraKeptGoing = waitFor([&] { return delegate->received > 0 && camera->framesDelivered() >= kFrames; });
    // A frame is counted once the output has it, so this order never counts one in flight.
    const std::int64_t produced = camera->framesDelivered();
    const int received = delegate->received.load();
    const std::int64_t dropped = static_cast<std::int64_t>(output->droppedFrameCount());
    EXPECT_TRUE(cameraKeptGoing) << "the camera delivered " << produced << " frames while the delegate was busy";
    EXPECT_EQ(received, 1);
    EXPECT_GT(dropped, 0);
    // Nothing waits beyond the mailbox: what was neither handled nor dropped fits in it.
    const std::int64_t waiting = produced - received - dropped;
    EXPECT_LE(waiting, discardsLate ? 1 : static_cast<std::int64_t>(VideoCaptureDataOutput::kMaxWaitingFrames));

    session.stopRunning();
    const int atStop = delegate->received.load();
    delegate->release();
    // The output hands over one frame per task on the delegate's queue, each task queueing the
    // next: a frame still waiting at the stop would reach the delegate before the second of two
    // tasks queued one after the other behind the frame in hand.
    queue.sync([] {});
    EXPECT_EQ(delegate->finished.load(), 1) << "the frame in hand finished before the first";
    queue.sync([] {});
    EXPECT_EQ(delegate->received.load(), atStop) << "only the frame in hand finishes after the stop";
  }
}

}  // namespace
}  // namespace orvella
