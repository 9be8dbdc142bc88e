/*
 * Tracks which session an output belongs to and which input that session feeds it, both under
 * connectionMutex_. connections() turns that state into at most one connection that reflects the
 * device's state at the time of the call.
 */
#include "platform/videocapture/VideoCaptureOutput.h"

namespace orvella {

std::vector<VideoCaptureConnection> VideoCaptureOutput::connections() const {
  std::shared_ptr<VideoCaptureDeviceInput> input;
  {
    std::lock_guard lock(connectionMutex_);
    if (!session_ || !input_) return {};
    // The input is copied out so that the device is queried without holding the lock.
    input = input_;
  }
  const auto& device = input->device();
  VideoCaptureConnection connection;
  connection.active = device.isConnected();
  VideoCaptureInputPort port;
  // With no active format, the port keeps its default subtype.
  if (auto format = device.activeFormat()) port.formatSubtype = static_cast<std::uint32_t>(format->pixelFormat);
  connection.inputPorts.push_back(port);
  return {connection};
}

bool VideoCaptureOutput::joinSession(const VideoCaptureSession* session) {
  std::lock_guard lock(connectionMutex_);
  // Joining the same session again succeeds; only a different session is refused.
  if (session_ && session_ != session) return false;
  session_ = session;
  return true;
}

bool VideoCaptureOutput::belongsTo(const VideoCaptureSession* session) const {
  std::lock_guard lock(connectionMutex_);
  return session_ == session;
}

void VideoCaptureOutput::leaveSession(const VideoCaptureSession* session) {
  std::lock_guard lock(connectionMutex_);
  if (session_ != session) return;
  session_ = nullptr;
  input_.reset();
}

void VideoCaptureOutput::setInput(std::shared_ptr<VideoCaptureDeviceInput> input) {
  std::lock_guard lock(connectionMutex_);
  input_ = std::move(input);
}

}  // namespace orvella
