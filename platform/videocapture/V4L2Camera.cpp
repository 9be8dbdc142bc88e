/*
 * Streams a V4L2 webcam as '420v' frames. startStream checks the requested format, opens the node
 * non-blocking together with an eventfd used for waking, sets the size and rate, maps and queues
 * the driver's buffers and starts streaming. It then hands a shared StreamState to a Stream whose
 * own thread runs the poll loop. Each dequeued buffer is converted into a pooled buffer, queued
 * back at once and delivered under the state's mutex while the run is live. The state is co-owned
 * by the Stream, its thread and the camera's list of open streams, and it releases the node when
 * the last owner lets go.
 */
#include "platform/videocapture/V4L2Camera.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <thread>

#include "platform/v4l2/V4L2Node.h"
#include "platform/videocapture/V4L2FrameConverter.h"

namespace orvella {
namespace {

// How long the capture thread waits for a frame before it looks at its stop flag again (it is
// also woken at once by the stop itself).
constexpr int kPollTimeoutMs = 250;
// The count asked of the driver; the count it actually grants is what gets mapped.
constexpr std::uint32_t kBufferCount = 4;

}  // namespace

struct V4L2Camera::StreamState {
  struct Mapping {
    // MAP_FAILED marks a slot not yet mapped, so a start that fails part way through unmaps only
    // the buffers it really mapped.
    void* address = MAP_FAILED;
    std::size_t length = 0;
  };

  // Guards `live` and `endedByCapture`; held while a frame is handed over.
  std::mutex mutex;
  // Frames are delivered only while this is true; end() clears it exactly once.
  bool live = true;
  // The capture thread itself ended the run and is calling `ended`.
  bool endedByCapture = false;
  // Read by the capture thread on every pass without taking the mutex.
  std::atomic<bool> stopRequested{false};

  VideoCaptureStreamCallbacks callbacks;
  // Weak so the stream does not keep the camera alive; it is used only to mark the camera
  // disconnected when the node fails.
  std::weak_ptr<V4L2Camera> camera;
  int fd = -1;
  // An eventfd: requestStop writes to it so a poll waiting on it returns at once instead of after
  // the timeout.
  int wake = -1;
  bool streaming = false;
  std::vector<Mapping> buffers;
  std::unique_ptr<V4L2FrameConverter> converter;
  std::shared_ptr<PixelBufferPool> pool;
  MediaTime frameDuration;

  // Streaming stops before the buffers are unmapped, and the node closes last. This can run on the
  // capture thread itself when a detached thread holds the last reference.
  ~StreamState() {
    if (streaming) {
      int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      v4l2Ioctl(fd, VIDIOC_STREAMOFF, &type);
    }
    for (auto& m : buffers) {
      if (m.address != MAP_FAILED) ::munmap(m.address, m.length);
    }
    if (fd >= 0) ::close(fd);
    if (wake >= 0) ::close(wake);
  }

  void requestStop() {
    stopRequested.store(true);
    // Any nonzero write makes the eventfd readable. Its result is ignored because the flag alone
    // still stops the loop within kPollTimeoutMs.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake, &one, sizeof one);
  }

  // Ends the run; true when it was live.
  bool end(bool byCapture = false) {
    // Only the first call finds the run live and returns true, so `ended` is reported at most
    // once. endedByCapture is set only when that first call came from the capture thread.
    bool was;
    {
      std::lock_guard lock(mutex);
      was = live;
      live = false;
      if (was && byCapture) endedByCapture = true;
    }
    requestStop();
    return was;
  }

  // The node failed under the capture thread: the stream ends and is reported once.
  void deviceFailed(bool gone) {
    // A run already ended, by the Stream's destructor or an earlier failure, reports nothing.
    if (!end(true)) return;
    if (gone) {
      // Once marked disconnected, the camera no longer counts as known to a V4L2Cameras rescan, so
      // a new node at the same path is probed afresh.
      if (auto c = camera.lock()) c->setConnected(false);
    }
    // Called without the mutex held.
    if (callbacks.ended) callbacks.ended();
  }

  // One frame from the driver; false when the stream cannot go on.
  bool dequeue() {
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    if (v4l2Ioctl(fd, VIDIOC_DQBUF, &buffer) != 0) {
      // Poll can report POLLIN while the non-blocking DQBUF still has nothing; this is not a
      // failure.
      if (errno == EAGAIN) return true;
      deviceFailed(errno == ENODEV);
      return false;
    }
    PixelBufferRef image;
    // A buffer with an out-of-range index or the driver's error flag yields no frame, but it is
    // still queued back below.
    if (buffer.index < buffers.size() && !(buffer.flags & V4L2_BUF_FLAG_ERROR)) {
      const Mapping& m = buffers[buffer.index];
      image = pool->createPixelBuffer();
      // Some drivers leave the size of uncompressed frames unset.
      const std::size_t used = buffer.bytesused ? std::min<std::size_t>(buffer.bytesused, m.length) : m.length;
      // An empty pool result or a failed conversion drops this one frame.
      if (image && !converter->convert(static_cast<const std::uint8_t*>(m.address), used, *image)) image.reset();
    }
    // The pixels are copied out: the driver may fill the buffer again while the frame travels on.
    if (v4l2Ioctl(fd, VIDIOC_QBUF, &buffer) != 0) {
      deviceFailed(errno == ENODEV);
      return false;
    }
    // A dropped frame ends nothing; the loop waits for the next.
    if (!image) return true;
    VideoSampleBuffer sample;
    sample.imageBuffer = std::move(image);
    // Stamped with host time at dequeue, not the driver's timestamp.
    sample.presentationTimeStamp = hostTimeNow();
    sample.duration = frameDuration;
    // Holding the mutex through the callback means that once end() returns, no frame callback is
    // running and none can start.
    std::lock_guard lock(mutex);
    if (live) callbacks.frame(sample);
    return true;
  }

  void run() {
    while (!stopRequested.load()) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
      const int ready = ::poll(fds, 2, kPollTimeoutMs);
      // Checked right after poll, so a stop woken through the eventfd returns without touching the
      // node.
      if (stopRequested.load()) return;
      if (ready < 0) {
        // Interrupted by a signal: poll again.
        if (errno == EINTR) continue;
        deviceFailed(false);
        return;
      }
      // Timeout: loop round to re-check the stop flag.
      if (ready == 0) continue;
      // An error or hangup on the node is treated as the device being gone.
      if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
        deviceFailed(true);
        return;
      }
      // A false from dequeue means the failure was already reported.
      if ((fds[0].revents & POLLIN) && !dequeue()) return;
    }
  }
};

class V4L2Camera::Stream final : public VideoCaptureStream {
 public:
  explicit Stream(std::shared_ptr<StreamState> state) : state_(std::move(state)) {
    // The thread holds its own reference, so the state outlives the Stream when the thread is
    // detached.
    thread_ = std::thread([state = state_] { state->run(); });
  }
  ~Stream() override {
    // Ending through the owner reports no `ended`: that callback is only for runs the capture
    // thread ends.
    state_->end();
    bool endedByCapture;
    {
      std::lock_guard lock(state_->mutex);
      endedByCapture = state_->endedByCapture;
    }
    // A capture thread that is calling `ended` may be waiting for a lock of our caller: it is left
    // to finish on its own (it owns what it still needs).
    if (endedByCapture || thread_.get_id() == std::this_thread::get_id()) {
      // Also detached when the destructor runs on the capture thread itself, for example from a
      // frame callback, because joining one's own thread throws.
      thread_.detach();
    } else {
      // The stop was written to the eventfd above, so the thread leaves poll promptly and this
      // join does not wait out the timeout.
      thread_.join();
    }
  }

 private:
  std::shared_ptr<StreamState> state_;
  std::thread thread_;
};

std::shared_ptr<V4L2Camera> V4L2Camera::create(std::string devicePath, std::string uniqueID, V4L2DeviceProbe probe) {
  // The constructor is private so every camera is owned by a shared_ptr, which weak_from_this in
  // startStream needs.
  return std::shared_ptr<V4L2Camera>(new V4L2Camera(std::move(devicePath), std::move(uniqueID), std::move(probe)));
}

V4L2Camera::V4L2Camera(std::string devicePath, std::string uniqueID, V4L2DeviceProbe probe)
    : devicePath_(std::move(devicePath)), uniqueID_(std::move(uniqueID)), probe_(std::move(probe)) {
  // Starts from the node's current format when its index is valid, otherwise the last format; with
  // 3 formats and no valid current one, index 2. With no formats it stays 0, which activeFormat()
  // treats as none.
  if (probe_.currentFormat && *probe_.currentFormat < probe_.formats.size()) {
    activeFormat_ = *probe_.currentFormat;
  } else if (!probe_.formats.empty()) {
    activeFormat_ = probe_.formats.size() - 1;
  }
}

V4L2Camera::~V4L2Camera() = default;

std::optional<VideoCaptureFormat> V4L2Camera::activeFormat() const {
  std::lock_guard lock(mutex_);
  // Out of range only when there are no formats.
  if (activeFormat_ >= probe_.formats.size()) return std::nullopt;
  return probe_.formats[activeFormat_];
}

bool V4L2Camera::isConnected() const {
  std::lock_guard lock(mutex_);
  return connected_;
}

std::unique_ptr<VideoCaptureStream> V4L2Camera::startStream(const VideoCaptureFormat& format,
                                                            VideoCaptureStreamCallbacks callbacks, std::string& error) {
  // The format must equal one the probe found; its position also picks the source fourcc from
  // sourcePixelFormats, which runs parallel to formats.
  const auto it = std::find(probe_.formats.begin(), probe_.formats.end(), format);
  if (it == probe_.formats.end()) {
    error = probe_.card + " has no format " + format.description();
    return nullptr;
  }
  if (!isConnected()) {
    error = probe_.card + " is not connected";
    return nullptr;
  }
  const std::size_t index = static_cast<std::size_t>(it - probe_.formats.begin());
  const std::uint32_t fourcc = probe_.sourcePixelFormats[index];
  // Reads errno, so it must be called straight after the failing call. Anything already opened or
  // mapped is released when `state` is destroyed.
  auto failed = [&](const std::string& what) -> std::unique_ptr<VideoCaptureStream> {
    error = probe_.card + ": " + what + " (" + std::strerror(errno) + ")";
    return nullptr;
  };

  auto state = std::make_shared<StreamState>();
  state->callbacks = std::move(callbacks);
  state->camera = weak_from_this();
  // Non-blocking so DQBUF returns EAGAIN instead of stalling the capture thread; the waiting
  // happens in poll.
  state->fd = ::open(devicePath_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (state->fd < 0) return failed("cannot open " + devicePath_);
  state->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state->wake < 0) return failed("no event descriptor");

  v4l2_format pixFormat{};
  pixFormat.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  pixFormat.fmt.pix.width = static_cast<std::uint32_t>(format.width);
  pixFormat.fmt.pix.height = static_cast<std::uint32_t>(format.height);
  pixFormat.fmt.pix.pixelformat = fourcc;
  pixFormat.fmt.pix.field = V4L2_FIELD_NONE;
  if (v4l2Ioctl(state->fd, VIDIOC_S_FMT, &pixFormat) != 0) return failed("cannot set the format");
  // The driver may adjust the request; any change is refused because the converter and pool are
  // sized to the requested format.
  if (pixFormat.fmt.pix.width != static_cast<std::uint32_t>(format.width) ||
      pixFormat.fmt.pix.height != static_cast<std::uint32_t>(format.height) || pixFormat.fmt.pix.pixelformat != fourcc) {
    error = probe_.card + " does not deliver " + format.description();
    return nullptr;
  }
  v4l2_streamparm parm{};
  parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  // timeperframe is seconds per frame as a fraction: 30 fps gives 1000/30000 = 1/30 s, and 29.97
  // fps gives 1000/29970.
  parm.parm.capture.timeperframe = {1000, static_cast<std::uint32_t>(std::lround(format.maxFrameRate * 1000))};
  // A driver without frame rate control keeps its own rate.
  v4l2Ioctl(state->fd, VIDIOC_S_PARM, &parm);

  // Built from the driver's bytesperline so the converter steps rows by the node's real stride.
  state->converter = V4L2FrameConverter::create(fourcc, format.width, format.height, pixFormat.fmt.pix.bytesperline);
  state->pool = PixelBufferPool::create(PixelFormat::yuv420BiPlanarVideoRange, format.width, format.height);
  if (!state->converter || !state->pool) {
    error = probe_.card + ": cannot convert " + format.description();
    return nullptr;
  }
  // Clamped to at least 1 fps, so a zero rate gives a one-second duration instead of dividing by
  // zero.
  state->frameDuration = MediaTime::fromSeconds(1.0 / std::max(1.0, format.maxFrameRate));

  v4l2_requestbuffers request{};
  request.count = kBufferCount;
  request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  request.memory = V4L2_MEMORY_MMAP;
  // The driver may grant a different count than asked; zero buffers cannot stream.
  if (v4l2Ioctl(state->fd, VIDIOC_REQBUFS, &request) != 0 || request.count == 0) return failed("no capture buffers");
  state->buffers.resize(request.count);
  for (std::uint32_t i = 0; i < request.count; ++i) {
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = i;
    if (v4l2Ioctl(state->fd, VIDIOC_QUERYBUF, &buffer) != 0) return failed("cannot query a capture buffer");
    void* address = ::mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, state->fd, buffer.m.offset);
    if (address == MAP_FAILED) return failed("cannot map a capture buffer");
    state->buffers[i] = {address, buffer.length};
    // Every buffer is queued as soon as it is mapped, so all of them are with the driver before
    // STREAMON.
    if (v4l2Ioctl(state->fd, VIDIOC_QBUF, &buffer) != 0) return failed("cannot queue a capture buffer");
  }
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (v4l2Ioctl(state->fd, VIDIOC_STREAMON, &type) != 0) return failed("cannot start streaming");
  // Set only after STREAMON succeeds, so the destructor sends STREAMOFF only for a stream that
  // really started.
  state->streaming = true;

  {
    std::lock_guard lock(mutex_);
    // The active format and the registration change only once streaming has started; a failed
    // start leaves the previous active format in place.
    activeFormat_ = index;
    streams_.add(state);
  }
  return std::make_unique<Stream>(std::move(state));
}

void V4L2Camera::setConnected(bool connected) { streams_.setConnected(mutex_, connected_, connected); }

}  // namespace orvella
