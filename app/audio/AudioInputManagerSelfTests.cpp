// AudioInputManager: scheduling the audio self-tests of "--audio-selftest" and the loopback
// test's hold on the manager's own engine.
#include "app/audio/AudioInputManager.h"
#include "app/audio/HumFilterSelfTest.h"
#include "app/audio/VirtualMicSelfTest.h"
#include "app/shell/DebugLog.h"

namespace orvella {
namespace {

// Seconds after scheduling: the hum-filter test at 1 s, the loopback test at 3 s, and the loopback
// then holds the manager's engine off for 10 s.
constexpr double kHumFilterTestDelay = 1.0;
constexpr double kLoopbackTestDelay = 3.0;
constexpr double kLoopbackTestLength = 10.0;

}  // namespace

// The hum test captures nothing of the manager; the loopback runs on the main queue and, if the
// manager is gone by then, logs the same skip line as a missing driver.
void AudioInputManager::scheduleAudioSelfTests() {
  rt::DispatchQueue::global(rt::QoS::utility).asyncAfter(rt::seconds(kHumFilterTestDelay), [] {
    HumFilterSelfTest::run();
  });
  QPointer<AudioInputManager> weak(this);
  rt::DispatchQueue::main().asyncAfter(rt::seconds(kLoopbackTestDelay), [weak] {
    if (!weak) {
      DebugLog::log("selftest: virtual mic not installed, skipping");
      return;
    }
    weak->startVirtualMicSelfTest();
  });
}

// Needs the public microphone, otherwise the engine is left untouched. The engine is stopped
// before the test opens the devices; the test aims at the feeder if its UID resolves, else at the
// microphone, and after 10 s the test is dropped and the engine rebuilt.
void AudioInputManager::startVirtualMicSelfTest() {
  const auto microphone = virtualMicDeviceID();
  if (!microphone) {
    DebugLog::log("selftest: virtual mic not installed, skipping");
    return;
  }
  stopEngine();
  virtualMicSelfTest_ = VirtualMicSelfTest::make(environment_.hardware);
  const AudioObjectID target = translateUID(kVirtualMicFeederUID).value_or(*microphone);
  virtualMicSelfTest_->run(target);
  QPointer<AudioInputManager> weak(this);
  rt::DispatchQueue::main().asyncAfter(rt::seconds(kLoopbackTestLength), [weak] {
    if (!weak) return;
    weak->virtualMicSelfTest_.reset();
    weak->rebuildEngine();
  });
}

}  // namespace orvella
