#pragma once
// A video capture session: at most one device input and any number of outputs. While it runs,
// its input's device streams in the format its preset asks for, and every frame goes to every
// output (on the device's thread; the outputs hand it on to their own queues).
//
// The preset picks the device format of exactly the preset's size; when the device has none
// (the preset was set without asking canSetSessionPreset()), the largest format that fits inside
// it, else the smallest. `high` takes the device's active format.
//
// Configuration changes between begin and commit take effect together; a running session then
// restarts its stream on the new configuration (changes outside begin/commit take effect at once).
// A session whose input's device goes away stops running; its input and outputs stay, so a later
// startRunning() streams again once the device is back.
//
// startRunning() and stopRunning() return once the stream has started or stopped; after
// stopRunning() returns no output receives another frame of that run.
//
// Threads: any. `State::mutex` guards the configuration and the run. It is held while a stream
// starts and stops (a device's frames never take it), never while an output is told of a start or
// stop; the frame path does not take it.
#include <memory>
#include <optional>
#include <vector>

#include "platform/videocapture/VideoCaptureDeviceInput.h"
#include "platform/videocapture/VideoCaptureOutput.h"
#include "platform/videocapture/VideoCaptureSessionPreset.h"

namespace orvella {

class VideoCaptureSession {
 public:
  VideoCaptureSession();
  // Stops a running session.
  ~VideoCaptureSession();
  VideoCaptureSession(const VideoCaptureSession&) = delete;
  VideoCaptureSession& operator=(const VideoCaptureSession&) = delete;

  void beginConfiguration();
  void commitConfiguration();

  std::vector<std::shared_ptr<VideoCaptureDeviceInput>> inputs() const;
  // False when the session has an input already or the device is not connected.
  bool canAddInput(const std::shared_ptr<VideoCaptureDeviceInput>& input) const;
  void addInput(std::shared_ptr<VideoCaptureDeviceInput> input);
  void removeInput(const std::shared_ptr<VideoCaptureDeviceInput>& input);

  std::vector<std::shared_ptr<VideoCaptureOutput>> outputs() const;
  // False when the output is in this or another session already.
  bool canAddOutput(const std::shared_ptr<VideoCaptureOutput>& output) const;
  void addOutput(std::shared_ptr<VideoCaptureOutput> output);
  void removeOutput(const std::shared_ptr<VideoCaptureOutput>& output);

  VideoCaptureSessionPreset sessionPreset() const;
  // True for `high`, without an input, or when the input's device has a format of the preset's size.
  bool canSetSessionPreset(VideoCaptureSessionPreset preset) const;
  void setSessionPreset(VideoCaptureSessionPreset preset);

  void startRunning();
  void stopRunning();
  bool isRunning() const;
  // The format the input streams in now; none while nothing streams.
  std::optional<VideoCaptureFormat> streamingFormat() const;

  // The device format a preset gives (see above); none for a device without formats.
  static std::optional<VideoCaptureFormat> formatFor(const VideoCaptureDevice& device, VideoCaptureSessionPreset preset);

 private:
  struct Run;
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace orvella
