#pragma once
// An audio capture session: one device input and one audio data output. While it runs it is an
// I/O client of the input's device; every I/O cycle becomes one sample buffer in the output's
// format (channel c is device channel min(c, channels − 1); another device rate is converted
// by linear interpolation) delivered to the output's delegate: on the output's queue, or on the
// device's I/O thread for a delegate that asks for it.
//
// startRunning() and stopRunning() block until the device has taken or dropped the session, as
// the platform's do; a buffer that was on its way when the session stopped is dropped, so no
// delegate call follows the stop on the delegate's queue. A device that goes away while the
// session runs simply delivers nothing more.
//
// Threads: every method from any thread; `mutex_` guards the configuration and the run state
// and is never held while the device or the delegate runs. The conversion runs on the device's
// I/O thread. A delegate that captures on the device's thread gets views of buffers made before
// the device starts (nothing allocated, posted or locked per cycle); other delegates get a copy of
// each cycle posted to their queue.
#include <memory>
#include <mutex>

#include "platform/audio/capture/CaptureAudioDataOutput.h"
#include "platform/audio/capture/CaptureDeviceInput.h"

namespace orvella {

class CaptureSession {
 public:
  CaptureSession() = default;
  ~CaptureSession();
  CaptureSession(const CaptureSession&) = delete;
  CaptureSession& operator=(const CaptureSession&) = delete;

  // Changes between begin and commit take effect together; a running session restarts on the
  // new configuration at the commit.
  void beginConfiguration();
  void commitConfiguration();

  bool canAddInput(const std::shared_ptr<CaptureDeviceInput>& input) const;
  void addInput(std::shared_ptr<CaptureDeviceInput> input);
  bool canAddOutput(const std::shared_ptr<CaptureAudioDataOutput>& output) const;
  void addOutput(std::shared_ptr<CaptureAudioDataOutput> output);

  void startRunning();
  void stopRunning();
  bool isRunning() const;

  // The simulated platform's refusals: while set, every session refuses new inputs or outputs, as
  // a platform's does when the device is taken or it cannot serve the output.
  struct SimulatedRefusals {
    bool inputs = false;
    bool outputs = false;
  };
  static void setSimulatedRefusals(SimulatedRefusals refusals);

 private:
  struct Run;
  void startLocked();
  void stopLocked();

  mutable std::mutex mutex_;  // guards every member below
  std::shared_ptr<CaptureDeviceInput> input_;
  std::shared_ptr<CaptureAudioDataOutput> output_;
  int configurationDepth_ = 0;
  bool changedWhileConfiguring_ = false;
  bool wantsRunning_ = false;
  std::shared_ptr<Run> run_;
};

}  // namespace orvella
