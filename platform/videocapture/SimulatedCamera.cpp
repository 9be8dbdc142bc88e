/*
 * A hardware-free camera. startStream checks the requested format and the connection, then builds
 * a StreamState holding the scene, a pixel-buffer pool and the callbacks. It records that state in
 * the camera's open-stream list and returns a Stream whose repeating timer calls tick at the frame
 * rate. tick renders and delivers each frame under the state's mutex, so end() waits for a frame
 * in progress and no frame follows it. The state is shared by the Stream and its timer, is listed
 * only weakly by the camera, and refers to the camera weakly in turn.
 */
#include "platform/videocapture/SimulatedCamera.h"

#include <algorithm>

#include "platform/runtime/Dispatch.h"
#include "platform/videocapture/SimulatedCameraScene.h"

namespace orvella {

struct SimulatedCamera::StreamState {
  std::mutex mutex;
  bool live = true;
  VideoCaptureStreamCallbacks callbacks;
  std::unique_ptr<SimulatedCameraScene> scene;
  std::shared_ptr<PixelBufferPool> pool;
  MediaTime frameDuration;
  std::weak_ptr<SimulatedCamera> camera;

  void tick() {
    std::lock_guard lock(mutex);
    // A stream ended by its Stream's destructor or by a disconnection delivers nothing, even if
    // the timer fires again.
    if (!live) return;
    auto buffer = pool->createPixelBuffer();
    // If the pool gives no buffer, this tick delivers no frame.
    if (!buffer) return;
    const MediaTime now = hostTimeNow();
    scene->render(now.seconds(), *buffer);
    VideoSampleBuffer sample;
    sample.imageBuffer = std::move(buffer);
    sample.presentationTimeStamp = now;
    sample.duration = frameDuration;
    callbacks.frame(sample);
    // Frames are counted only while the camera still exists.
    if (auto c = camera.lock()) c->delivered_.fetch_add(1);
  }

  // Ends the run; true when it was live.
  bool end() {
    std::lock_guard lock(mutex);
    const bool was = live;
    live = false;
    return was;
  }
};

class SimulatedCamera::Stream final : public VideoCaptureStream {
 public:
  Stream(std::shared_ptr<StreamState> state, double frameRate)
      : state_(std::move(state)),
        timer_(rt::DispatchQueue("orvella.simcamera"), rt::seconds(1.0 / frameRate), [state = state_] { state->tick(); }) {
    timer_.start();
  }
  ~Stream() override {
    // end() comes before cancel(): a tick already running finishes under the mutex, and any later
    // tick sees live false.
    state_->end();
    timer_.cancel();
  }

 private:
  std::shared_ptr<StreamState> state_;
  rt::RepeatingTimer timer_;
};

std::shared_ptr<SimulatedCamera> SimulatedCamera::create(Config config) {
  return std::shared_ptr<SimulatedCamera>(new SimulatedCamera(std::move(config)));
}

SimulatedCamera::SimulatedCamera(Config config)
    : config_(std::move(config)),
      activeFormat_(config_.sizes.empty() ? 0 : config_.sizes.size() - 1) {}

SimulatedCamera::~SimulatedCamera() = default;

std::vector<VideoCaptureFormat> SimulatedCamera::formats() const {
  std::vector<VideoCaptureFormat> all;
  for (const auto& [w, h] : config_.sizes) {
    all.push_back({PixelFormat::yuv420BiPlanarVideoRange, w, h, config_.frameRate, config_.frameRate});
  }
  return all;
}

std::optional<VideoCaptureFormat> SimulatedCamera::activeFormat() const {
  // formats() reads only the constant config, so it is built before mutex_ is taken.
  const auto all = formats();
  std::lock_guard lock(mutex_);
  if (activeFormat_ >= all.size()) return std::nullopt;
  return all[activeFormat_];
}

bool SimulatedCamera::isConnected() const {
  std::lock_guard lock(mutex_);
  return connected_;
}

std::unique_ptr<VideoCaptureStream> SimulatedCamera::startStream(const VideoCaptureFormat& format,
                                                                 VideoCaptureStreamCallbacks callbacks,
                                                                 std::string& error) {
  const auto all = formats();
  // Relies on VideoCaptureFormat equality: only an exact entry of formats() is accepted.
  const auto it = std::find(all.begin(), all.end(), format);
  if (it == all.end()) {
    error = config_.name + " has no format " + format.description();
    return nullptr;
  }
  if (!isConnected()) {
    error = config_.name + " is not connected";
    return nullptr;
  }
  auto state = std::make_shared<StreamState>();
  state->callbacks = std::move(callbacks);
  state->scene = std::make_unique<SimulatedCameraScene>(
      format.width, format.height, config_.person ? config_.person : SimulatedCameraScene::standardPerson(),
      config_.sceneVariant);
  state->pool = PixelBufferPool::create(PixelFormat::yuv420BiPlanarVideoRange, format.width, format.height);
  state->frameDuration = MediaTime::fromSeconds(1.0 / config_.frameRate);
  state->camera = weak_from_this();
  // When the pool cannot be made, the state is never listed or returned.
  if (!state->pool) {
    error = "out of memory";
    return nullptr;
  }
  {
    std::lock_guard lock(mutex_);
    // The iterator's offset into formats() becomes the active format's index.
    activeFormat_ = static_cast<std::size_t>(it - all.begin());
    streams_.add(state);
  }
  return std::make_unique<Stream>(state, config_.frameRate);
}

void SimulatedCamera::setConnected(bool connected) { streams_.setConnected(mutex_, connected_, connected); }

std::int64_t SimulatedCamera::framesDelivered() const { return delivered_.load(); }

int SimulatedCamera::openStreamCount() const {
  std::vector<std::weak_ptr<StreamState>> streams;
  {
    std::lock_guard lock(mutex_);
    // The weak list is copied under mutex_. Each stream is then checked under its own mutex,
    // outside mutex_, which keeps the lock order the header sets.
    streams = streams_.all();
  }
  // Streams' mutexes are never taken inside mutex_.
  return static_cast<int>(std::count_if(streams.begin(), streams.end(), [](const auto& w) {
    auto s = w.lock();
    if (!s) return false;
    std::lock_guard streamLock(s->mutex);
    return s->live;
  }));
}

}  // namespace orvella
