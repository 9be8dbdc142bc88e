#pragma once
// The common part of a capture session's outputs: membership of one session, and the connection
// from the session's input. The session hands every frame of its running input to each output's
// receive() on the device's thread; an output must not block there.
//
// Threads: any. `connectionMutex_` guards the session and input it belongs to.
#include <memory>
#include <mutex>
#include <vector>

#include "platform/video/PixelBuffer.h"
#include "platform/videocapture/VideoCaptureConnection.h"
#include "platform/videocapture/VideoCaptureDeviceInput.h"

namespace orvella {

class VideoCaptureSession;

class VideoCaptureOutput {
 public:
  virtual ~VideoCaptureOutput() = default;
  VideoCaptureOutput() = default;
  VideoCaptureOutput(const VideoCaptureOutput&) = delete;
  VideoCaptureOutput& operator=(const VideoCaptureOutput&) = delete;

  // The connection from its session's input; empty while it is in no session or the session has
  // no input.
  std::vector<VideoCaptureConnection> connections() const;

 private:
  friend class VideoCaptureSession;

  // Called by the session.
  virtual void receive(const VideoSampleBuffer& sample) = 0;
  virtual void sessionStarted() {}
  virtual void sessionStopped() {}
  // False when it already belongs to another session.
  bool joinSession(const VideoCaptureSession* session);
  bool belongsTo(const VideoCaptureSession* session) const;
  void leaveSession(const VideoCaptureSession* session);
  void setInput(std::shared_ptr<VideoCaptureDeviceInput> input);

  mutable std::mutex connectionMutex_;
  const VideoCaptureSession* session_ = nullptr;
  std::shared_ptr<VideoCaptureDeviceInput> input_;
};

}  // namespace orvella
