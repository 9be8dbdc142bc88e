// Calibration, auto-level and driver installation on real threads: the capture queue hands the
// tracker's levels to the main thread, the tick rides the gain, and the installation's runner
// works on a global queue while the main thread goes on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "app/audio/AudioInputManager.h"
#include "app/audio/AudioInputManagerTestFixture.h"
#include "app/audio/MicDriverInstaller.h"
#include "app/audio/ToneProbeSink.h"
#include "platform/audio/devices/SimulatedAudioHardware.h"
#include "platform/privilege/FakePrivilegeRunner.h"
#include "platform/runtime/MainLoop.h"

namespace orvella {
namespace {

using namespace std::chrono_literals;

TEST(AudioInputManagerCalibrationThreads, CalibratesRidesAndInstallsWhileCaptureRenderAndTapRun) {
  ThreadedAudioRig rig("calibration-threads", 0.03, {SimulatedVolumeControl{}});

  auto runner = std::make_shared<privilege::FakePrivilegeRunner>();
  runner->handle([](const std::vector<std::string>&) {
    std::this_thread::sleep_for(30ms);  // the prompt and the copy
    return privilege::PrivilegedRunResult{};
  });
  std::atomic<int> restarts{0};
  const auto app = std::filesystem::temp_directory_path() / ("orvella-threads-" + std::to_string(::getpid())) /
                   "Orvella.app";
  std::filesystem::create_directories(app / "Contents" / "Resources" / "OrvellaMic.driver");

  {
    AudioInputManager::Environment environment{rig.hw, {}, {}};
    // The driver's carried folder is created beforehand under the temporary bundle, and the
    // restart callback counts how often an installation ends in a restart of the audio host.
    environment.micDriver = {app, app.parent_path() / "Plug-Ins", runner, [&] { ++restarts; }};
    AudioInputManager manager(std::move(environment));
    manager.setPanelVisible(true);
    manager.rebuildEngine();
    manager.setAutoLevelEnabled(true);
    manager.startCalibration();
    manager.installVirtualMicDriver();
    // The tracker's levels reach the manager only as main-queue tasks, so the rig must keep
    // running the loop until the held speech peak rises above −50 dB.
    EXPECT_TRUE(rig.runUntil([&] { return manager.calibrationSpeechPeakDB() > -50.0f; }))
        << manager.calibrationSpeechPeakDB() << " dB";
    // A summary appears only because the rig's microphone has a settable volume and the tracked
    // peaks give an evaluation result.
    manager.stopCalibration();
    EXPECT_TRUE(manager.calibrationSummary());
    // 800 ms covers at least one 0.7 s auto-level tick while calibration's gain changes are in
    // place.
    rig.runFor(800ms);  // at least one tick of the auto-level rider
    // The installation's end arrives on the main queue; both the flag and the restart must be seen
    // before checking that exactly one command ran.
    EXPECT_TRUE(rig.runUntil([&] { return !manager.installingVirtualMic() && restarts > 0; }));
    EXPECT_EQ(restarts.load(), 1);
    EXPECT_EQ(runner->commands().size(), 1u);
  }
  // The manager is gone here; running the loop lets already queued tasks find their weak pointer
  // empty.
  rig.runFor(20ms);
  std::filesystem::remove_all(app.parent_path());
}

// Each prompt blocks its runner until the shared future is answered, so the installer must not
// park them on the shared global pool.
TEST(MicDriverInstallerThreads, PromptsWaitingForTheUserHoldNoThreadOfTheSharedPool) {
  auto main = rt::MainLoop::shared();
  auto answer = std::make_shared<std::promise<void>>();
  std::shared_future<void> answered = answer->get_future().share();
  auto runner = std::make_shared<privilege::FakePrivilegeRunner>();
  runner->handle([answered](const std::vector<std::string>&) {
    answered.wait();  // the prompt stays up
    return privilege::PrivilegedRunResult{};
  });
  const auto root = std::filesystem::temp_directory_path() / ("orvella-prompts-" + std::to_string(::getpid()));
  const MicDriverInstaller installer({root / "Orvella.app", root / "Plug-Ins", runner, [] {}});

  // More waiting prompts than the pool has threads.
  const unsigned prompts = 2 * std::max(2u, std::thread::hardware_concurrency()) + 1;
  std::atomic<unsigned> finished{0};
  for (unsigned i = 0; i < prompts; ++i) {
    installer.install(root / "Orvella.app" / "Contents" / "Resources" / "OrvellaMic.driver",
                      [&finished](std::optional<std::string> failure) {
                        EXPECT_EQ(failure, std::nullopt);
                        ++finished;
                      });
  }
  auto poolRan = std::make_shared<std::promise<void>>();
  // This task completes within 20 s only if the waiting prompts occupy none of the global pool's
  // threads.
  rt::DispatchQueue::global().async([poolRan] { poolRan->set_value(); });
  EXPECT_EQ(poolRan->get_future().wait_for(20s), std::future_status::ready) << "the shared pool is blocked";

  answer->set_value();
  // Completions come back on the main queue, so the loop is pumped in 10 ms slices, up to 2000
  // times, until all prompts have finished.
  for (int i = 0; i < 2000 && finished < prompts; ++i) main->runUntil(rt::now() + 10ms);
  EXPECT_EQ(finished.load(), prompts);
  EXPECT_EQ(runner->commands().size(), prompts);
}

TEST(ToneProbeSinkThreads, CountsEveryBufferWhileTheMainThreadReadsAndResets) {
  ToneProbeSink probe;
  std::atomic<bool> done{false};
  std::thread delegateQueue([&] {
    const AudioSampleBuffer buffer(48000, {{0.25f, -0.5f, 0.125f}, {0, 0, 0}});
    for (int i = 0; i < 20000; ++i) probe.captureOutput(buffer);
    done = true;
  });
  while (!done) {
    // The buffer's largest magnitude is 0.5, so no interleaving of resetPeak with captureOutput
    // may report more.
    EXPECT_LE(probe.maxPeak(), 0.5f);
    probe.resetPeak();
  }
  delegateQueue.join();
  // resetPeak touches only the peak; every one of the 20000 buffers must still be counted.
  EXPECT_EQ(probe.bufferCount(), 20000);
}

}  // namespace
}  // namespace orvella
