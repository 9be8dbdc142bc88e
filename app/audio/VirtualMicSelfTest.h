#pragma once
// The virtual-microphone loopback self-test ("--audio-selftest"): plays the test tone into the
// driver's feeder device while recording "Orvella Mic", first with the player started first, then
// with the recorder started first and the player joining 1.5 s later, and logs how many buffers
// arrived and their peak ("selftest RESULT (writer-first): …", "selftest RESULT (reader-first): …").
//
// Timeline from run(): first result at 2.5 s, second recorder from 3.5 s, player joins at 5.0 s,
// second result at 7.5 s. Releasing the test releases the player and recorder it still holds; a
// pending step that holds it weakly then does nothing.
//
// Threads: run() and every step on the main queue; the player's tone on its engine's render
// thread; the probes on their delegate queues ("orvella.selftest", "orvella.selftest2"); the
// recorders start on "orvella.selftest.run" and "orvella.selftest2.run".
#include <memory>

#include "app/audio/ToneProbeSink.h"
#include "platform/audio/engine/AudioEngine.h"
#include "platform/audio/devices/AudioHardware.h"
#include "platform/audio/capture/CaptureSession.h"

namespace orvella {

class VirtualMicSelfTest : public std::enable_shared_from_this<VirtualMicSelfTest> {
 public:
  static std::shared_ptr<VirtualMicSelfTest> make(std::shared_ptr<AudioHardware> hardware);
  ~VirtualMicSelfTest();

  // The writer-first phase, playing into `deviceID`; it starts the reader-first phase itself.
  void run(AudioObjectID deviceID);

  // Tests.
  const std::shared_ptr<ToneProbeSink>& sink() const { return sink_; }

 private:
  explicit VirtualMicSelfTest(std::shared_ptr<AudioHardware> hardware);
  void runReaderFirst(AudioObjectID deviceID);
  // A running tone player on `deviceID`; none when it did not start (`logged` tells whether the
  // writer-first phase logs its steps).
  std::unique_ptr<AudioEngine> startPlayer(AudioObjectID deviceID, bool logged);
  // A recorder of "Orvella Mic" delivering to `probe` on `delegateQueue`, not started; none when
  // the device is missing (logging `noDeviceLine` unless null), cannot be opened (logging
  // `cannotOpenLine`) or the output cannot be added (silently).
  std::shared_ptr<CaptureSession> openRecorder(const std::shared_ptr<ToneProbeSink>& probe, const char* delegateQueue,
                                               const char* noDeviceLine, const char* cannotOpenLine);
  void stopRunning();

  std::shared_ptr<AudioHardware> hardware_;
  std::unique_ptr<AudioEngine> writer_;
  std::shared_ptr<CaptureSession> session_;
  std::shared_ptr<ToneProbeSink> sink_;
  std::shared_ptr<ToneProbeSink> phase2Sink_;
};

}  // namespace orvella
