#pragma once
// A capture device as its backend provides it: identity, formats, and a stream of frames. The
// capture layer's device handles, inputs and sessions are built on it; a backend (simulated
// cameras, cameras published through media I/O, V4L2 webcams) implements it.
//
// Threads: every member may be called from any thread. A stream delivers its frames on the
// backend's own thread and never waits for the receiver's queues.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/video/PixelBuffer.h"
#include "platform/videocapture/VideoCaptureDeviceType.h"
#include "platform/videocapture/VideoCaptureFormat.h"

namespace orvella {

// A running stream of one device. Destroying it stops the stream: once the destructor has
// returned, no frame callback runs any more. It may wait for a frame callback in progress, never
// for an `ended` call, which may still be finishing (its receiver may need a lock that the
// destroying thread holds).
class VideoCaptureStream {
 public:
  virtual ~VideoCaptureStream() = default;
};

struct VideoCaptureStreamCallbacks {
  // Every captured frame, on the backend's thread. Must not block.
  std::function<void(const VideoSampleBuffer&)> frame;
  // The device went away while streaming; no frame follows. Called at most once, never from
  // inside `frame`, and not after the stream was destroyed.
  std::function<void()> ended;
};

class VideoCaptureDeviceSource {
 public:
  virtual ~VideoCaptureDeviceSource() = default;

  virtual std::string uniqueID() const = 0;
  virtual std::string localizedName() const = 0;
  virtual VideoCaptureDeviceType deviceType() const = 0;
  virtual std::vector<VideoCaptureFormat> formats() const = 0;
  virtual std::optional<VideoCaptureFormat> activeFormat() const = 0;
  virtual bool isConnected() const = 0;

  // Starts delivering frames in `format` (one of formats(); it becomes the active format). None,
  // with `error` set, when the device cannot stream now.
  virtual std::unique_ptr<VideoCaptureStream> startStream(const VideoCaptureFormat& format,
                                                          VideoCaptureStreamCallbacks callbacks,
                                                          std::string& error) = 0;
};

}  // namespace orvella
