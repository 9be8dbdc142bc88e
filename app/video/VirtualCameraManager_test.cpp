/*
 * Tests of the virtual camera manager's start-up decisions, activation flow, restart bookkeeping,
 * watcher polling and sink state. They run on a deterministic loop, so timers fire only when a
 * test advances time. Each test builds the manager through start(), which hands it the media
 * system, a fake extension manager, in-memory defaults, the install flag and a build number, then
 * drains the loop. The extension's devices come and go through the in-process connector's publish
 * and withdraw, and a second media system plays another application reading the camera. Keys kept
 * in defaults carry state from one start() to the next, so a test resets the manager and starts
 * again to play a relaunch.
 */
#include "app/video/VirtualCameraManager.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <filesystem>
#include <fstream>

#include "app/shell/DebugLogCapture.h"
#include "platform/mediaio/MediaIOInProcessConnector.h"
#include "platform/mediaio/MediaIOTestProvider.h"
#include "platform/runtime/DeterministicLoop.h"
#include "platform/sysext/FakeSystemExtensionManager.h"

namespace orvella {
namespace {

namespace fs = std::filesystem;
using Kind = VirtualCameraStatus::Kind;

class VirtualCameraManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Created fresh in each test so that log() and linesStartingWith() see only this test's lines.
    debugLog = std::make_unique<testing::DebugLogCapture>("vcam");
  }
  void TearDown() override {
    // The manager is released first, before its media system is disconnected and the extension
    // withdrawn, and the loop is then drained so no queued task outlives the fixture.
    manager.reset();
    system->disconnectAll();
    connector->withdraw("ext");
    loop.runUntilIdle();
    debugLog.reset();
  }
  void publishExtension() { connector->publish("ext", extension.provider); }
  void withdrawExtension() { connector->withdraw("ext"); }
  // Defaults to build 12 with installing allowed; tests pass another build to compare against a
  // recorded one, 0 for an unreadable build, or false to deny installing.
  void start(std::int64_t build = 12, bool canInstall = true) {
    manager = VirtualCameraManager::create({system, extensions, &defaults, canInstall, build});
    // Drains the work queued during creation, so status and defaults checked right after start()
    // show the manager's start-up decisions.
    loop.runUntilIdle();
  }
  std::vector<std::string> log() { return debugLog->lines(); }
  // The pipeline sends a frame from the capture queue.
  void sendOneFrame() {
    auto frame = PixelBuffer::create(PixelFormat::yuv420BiPlanarVideoRange, 64, 48);
    // A dispatch queue under the capture queue's name, because send() is meant to run there;
    // draining the loop afterwards lets the send, and any work it posts, run before the test
    // checks the sink.
    rt::DispatchQueue capture("orvella.capture");
    capture.async([&] { manager->send(frame, MediaTime::fromSeconds(1)); });
    loop.runUntilIdle();
  }
  // Another application starts or stops reading the virtual camera.
  void watch(bool on) {
    // The reader system is made once and reused, so watch(false) stops the same stream that
    // watch(true) started.
    if (!reader) reader = MediaIOSystem::create(connector);
    // at(0) throws when nothing is published, so callers must publish the extension first.
    auto camera = reader->devices().at(0);
    auto stream = reader->streams(camera).at(0);
    on ? reader->startStream(camera, stream) : reader->stopStream(camera, stream);
  }

  rt::DeterministicLoop loop;
  std::unique_ptr<testing::DebugLogCapture> debugLog;
  // The extension's two devices, published or not.
  testing::TestProvider extension{std::string("OrvellaCameraDevice_UID"), std::string("OrvellaCameraFeeder_UID")};
  std::shared_ptr<MediaIOInProcessConnector> connector = std::make_shared<MediaIOInProcessConnector>();
  std::shared_ptr<MediaIOSystem> system = MediaIOSystem::create(connector);
  std::shared_ptr<MediaIOSystem> reader;
  std::shared_ptr<FakeSystemExtensionManager> extensions = std::make_shared<FakeSystemExtensionManager>();
  MemoryDefaults defaults;
  std::shared_ptr<VirtualCameraManager> manager;
};

// Without the extension's devices, start() changes nothing: no activation request and no recorded
// build.
TEST_F(VirtualCameraManagerTest, FirstStartWithoutTheExtensionActivatesNothing) {
  start();
  EXPECT_EQ(manager->status(), VirtualCameraStatus::notInstalled());
  EXPECT_FALSE(manager->pendingRestart());
  EXPECT_TRUE(extensions->requests.empty());
  EXPECT_FALSE(defaults.contains(VirtualCameraManager::kLastActivatedBuildKey));
}

// A stored restart flag is restored only while the device is missing; once the published device is
// seen at start, the flag is cleared both in memory and in defaults.
TEST_F(VirtualCameraManagerTest, RestoresAPendingRestartOnlyWhileTheDeviceIsAbsent) {
  defaults.setBool(VirtualCameraManager::kRestartPendingKey, true);
  start();
  EXPECT_TRUE(manager->pendingRestart());
  manager.reset();
  publishExtension();
  start();
  EXPECT_FALSE(manager->pendingRestart());
  EXPECT_EQ(manager->status(), VirtualCameraStatus::installed());
  EXPECT_FALSE(defaults.boolForKey(VirtualCameraManager::kRestartPendingKey));
}

// With no recorded build, a published device counts as the carried build: 12 is recorded and
// nothing is requested.
TEST_F(VirtualCameraManagerTest, AWorkingExtensionWithoutARecordedBuildCountsAsCurrent) {
  publishExtension();
  start(12);
  EXPECT_EQ(defaults.integerForKey(VirtualCameraManager::kLastActivatedBuildKey), 12);
  EXPECT_TRUE(extensions->requests.empty());
  EXPECT_EQ(manager->status(), VirtualCameraStatus::installed());
}

// Recorded 11 against carried 12 triggers one background re-activation, with 12 stored as the last
// attempted build. Its failure leaves the working device installed. A later start with the same 12
// sees that attempt and requests nothing, and a start with installing denied requests nothing even
// for build 13.
TEST_F(VirtualCameraManagerTest, ReactivatesANewerCarriedBuildOnceEvenWhenThatFails) {
  publishExtension();
  defaults.setInteger(VirtualCameraManager::kLastActivatedBuildKey, 11);
  start(12);
  EXPECT_EQ(defaults.integerForKey(VirtualCameraManager::kLastAttemptedBuildKey), 12);
  EXPECT_EQ(manager->status(), VirtualCameraStatus::installing());
  ASSERT_EQ(extensions->requests.size(), 1u);
  EXPECT_EQ(extensions->requests[0]->identifier(), "dev.tessaly.orvella.cameraext");
  EXPECT_EQ(log(), std::vector<std::string>{
                       "vcam: bundled extension 12 newer than activated 11 — re-activating (a restart may be needed)"});
  // The background try fails while the old extension works: it stays installed.
  extensions->fail(SystemExtensionError::validationFailed, "Bad signature");
  loop.runUntilIdle();
  EXPECT_EQ(manager->status(), VirtualCameraStatus::installed());
  EXPECT_EQ(log().back(), "vcam: background re-activation failed (Bad signature); keeping the working extension");
  // The next start does not try that build again.
  manager.reset();
  start(12);
  EXPECT_EQ(extensions->requests.size(), 1u);
  EXPECT_EQ(manager->status(), VirtualCameraStatus::installed());
  // Nor without the entitlement, whatever the builds.
  manager.reset();
  start(13, false);
  EXPECT_EQ(extensions->requests.size(), 1u);
}

// Manual install path: installing, then awaitingApproval on needsApproval, then installed once the
// request completes with the device published; the spy counts exactly these three transitions.
TEST_F(VirtualCameraManagerTest, WalksThroughApprovalToInstalledAndFindsTheDevicePublished) {
  start();
  QSignalSpy statusChanges(manager.get(), &VirtualCameraManager::statusChanged);
  manager->installExtension();
  EXPECT_EQ(manager->status(), VirtualCameraStatus::installing());
  ASSERT_EQ(extensions->requests.size(), 1u);
  // The replacement question is answered with replace whatever the versions offered, here 3
  // against 1.
  EXPECT_EQ(extensions->askReplacement({"x", "3", "1.0"}, {"x", "1", "1.0"}), SystemExtensionReplacementAction::replace)
      << "whatever the two versions are";
  extensions->needsApproval();
  loop.runUntilIdle();
  EXPECT_EQ(manager->status(), VirtualCameraStatus::awaitingApproval());
  publishExtension();  // the user approves; the system publishes the devices
  extensions->finish(SystemExtensionRequestResult::completed);
  loop.runUntilIdle();
  EXPECT_EQ(manager->status(), VirtualCameraStatus::installed());
  EXPECT_EQ(defaults.integerForKey(VirtualCameraManager::kLastActivatedBuildKey), 12);
  EXPECT_FALSE(manager->pendingRestart());
  EXPECT_EQ(statusChanges.count(), 3);
}

// After a completed activation with no device, the manager keeps looking. At 7.5 s no restart is
// pending yet. By 8.1 s the search has given up, set the restart flag in memory and in defaults,
// and logged it.
TEST_F(VirtualCameraManagerTest, ADeviceThatStaysAbsentAfterActivationAsksForARestart) {
  start();
  manager->installExtension();
  extensions->finish(SystemExtensionRequestResult::completed);
  loop.runUntilIdle();
  EXPECT_EQ(manager->status(), VirtualCameraStatus::installed());
  loop.advanceSeconds(7.5);
  EXPECT_FALSE(manager->pendingRestart()) << "still looking";
  loop.advanceSeconds(0.6);
  EXPECT_TRUE(manager->pendingRestart());
  EXPECT_TRUE(defaults.boolForKey(VirtualCameraManager::kRestartPendingKey));
  EXPECT_EQ(log().back(), "vcam: extension activated but device absent — restart required to finish");
  // After the restart the device is there: both are cleared.
  manager.reset();
  publishExtension();
  start();
  EXPECT_FALSE(manager->pendingRestart());
  EXPECT_FALSE(defaults.boolForKey(VirtualCameraManager::kRestartPendingKey));
}

// A device published 3 s into the search clears a restart flag left pending from an earlier run.
TEST_F(VirtualCameraManagerTest, TheDeviceAppearingDuringThePublishCheckClearsThePendingRestart) {
  defaults.setBool(VirtualCameraManager::kRestartPendingKey, true);
  start();
  ASSERT_TRUE(manager->pendingRestart());
  manager->installExtension();
  extensions->finish(SystemExtensionRequestResult::completed);
  loop.advanceSeconds(3);
  publishExtension();
  loop.advanceSeconds(1);
  EXPECT_FALSE(manager->pendingRestart());
  EXPECT_FALSE(defaults.boolForKey(VirtualCameraManager::kRestartPendingKey));
}

// Both starting values of the restart flag are checked in one test: each pass resets the manager
// and withdraws the device so the next start begins without it. The flag must keep its starting
// value, and no absent-device line may be logged.
TEST_F(VirtualCameraManagerTest, ADeviceFirstSeenAtTheLastLookChangesNothing) {
  for (const bool restartPending : {true, false}) {
    SCOPED_TRACE(restartPending ? "a restart pending from before" : "no restart pending");
    manager.reset();
    withdrawExtension();
    defaults.setBool(VirtualCameraManager::kRestartPendingKey, restartPending);
    start();
    ASSERT_EQ(manager->pendingRestart(), restartPending);
    manager->installExtension();
    extensions->finish(SystemExtensionRequestResult::completed);
    loop.advanceSeconds(7.5);  // eight looks, a second apart, found nothing
    publishExtension();
    loop.advanceSeconds(1);  // the ninth and last look finds it
    EXPECT_EQ(manager->pendingRestart(), restartPending);
    EXPECT_EQ(defaults.boolForKey(VirtualCameraManager::kRestartPendingKey), restartPending);
    EXPECT_EQ(debugLog->linesStartingWith("vcam: extension activated but device absent").size(), 0u);
  }
}

// A result that completes only after a reboot still counts as installed, sets the restart flag and
// records the build given to start(), here 9.
TEST_F(VirtualCameraManagerTest, AnActivationThatCompletesAfterARebootMarksTheRestart) {
  start(9);
  manager->installExtension();
  extensions->finish(SystemExtensionRequestResult::willCompleteAfterReboot);
  loop.runUntilIdle();
  EXPECT_EQ(manager->status(), VirtualCameraStatus::installed());
  EXPECT_TRUE(manager->pendingRestart());
  EXPECT_TRUE(defaults.boolForKey(VirtualCameraManager::kRestartPendingKey));
  EXPECT_EQ(defaults.integerForKey(VirtualCameraManager::kLastActivatedBuildKey), 9);
}

// Build 0 is unreadable, so even the completed request later records no build. extensionNotFound
// maps to notInstalled, while other errors become an error status carrying the system's message.
// None of these paths writes a log line.
TEST_F(VirtualCameraManagerTest, ReportsFailuresAsTheSystemGivesThem) {
  start(0);  // an unreadable build records nothing
  manager->installExtension();
  extensions->fail(SystemExtensionError::extensionNotFound, "not found");
  loop.runUntilIdle();
  EXPECT_EQ(manager->status(), VirtualCameraStatus::notInstalled());
  manager->installExtension();
  extensions->fail(SystemExtensionError::authorizationRequired, "Needs your approval", 1);
  loop.runUntilIdle();
  EXPECT_EQ(manager->status(), VirtualCameraStatus::error("Needs your approval"));
  EXPECT_EQ(manager->status().message().toStdString(), "Needs your approval");
  // A manual activation that fails while the device works still shows the error.
  publishExtension();
  manager->installExtension();
  extensions->fail(SystemExtensionError::unknown, "Other", 2);
  loop.runUntilIdle();
  EXPECT_EQ(manager->status(), VirtualCameraStatus::error("Other"));
  extensions->finish(SystemExtensionRequestResult::completed, 2);
  loop.runUntilIdle();
  EXPECT_FALSE(defaults.contains(VirtualCameraManager::kLastActivatedBuildKey));
  EXPECT_TRUE(log().empty());
}

// Watchers are polled every 2 s from creation. The poll at 2 s sees the reader, the next one sees
// it gone, and only changes emit the signal and a log line. An unreadable running flag after
// withdrawal counts as watched. A new installExtension() leaves the installed status, so the value
// reads false.
TEST_F(VirtualCameraManagerTest, PollsForWatchersEveryTwoSecondsOnlyWhileInstalled) {
  publishExtension();
  start();
  QSignalSpy changes(manager.get(), &VirtualCameraManager::consumerActiveChanged);
  watch(true);
  loop.advanceSeconds(1.9);
  EXPECT_FALSE(manager->consumerActive()) << "the first poll comes 2 s after creation";
  loop.advanceSeconds(0.2);
  EXPECT_TRUE(manager->consumerActive());
  watch(false);
  loop.advanceSeconds(2);
  EXPECT_FALSE(manager->consumerActive());
  EXPECT_EQ(log(), (std::vector<std::string>{"vcam consumers: active", "vcam consumers: none"}));
  EXPECT_EQ(changes.count(), 2);
  // The extension's process is gone: unknown counts as watched.
  withdrawExtension();
  loop.advanceSeconds(2);
  EXPECT_TRUE(manager->consumerActive());
  // Not installed: false, whoever watches.
  manager->installExtension();
  loop.advanceSeconds(2);
  EXPECT_FALSE(manager->consumerActive());
}

TEST_F(VirtualCameraManagerTest, AnInstalledExtensionThatIsNotRunningYetReachesInstalledAndConnected) {
  // After a login or a crash: the extension is installed, the host starts it as Orvella starts, and
  // its device appears a moment later.
  extensions->installed = true;
  defaults.setInteger(VirtualCameraManager::kLastActivatedBuildKey, 12);
  start(12);
  EXPECT_EQ(manager->status(), VirtualCameraStatus::installed()) << "installed means the bundle is installed";
  EXPECT_TRUE(extensions->requests.empty()) << "nothing to activate";
  // Past the first 2 s poll, with no device published yet, the manager reports no watcher.
  loop.advanceSeconds(2.1);
  EXPECT_FALSE(manager->consumerActive()) << "no device yet: no watcher to count";

  // The device appearing is noticed by the next poll, within 2 s, and logged once.
  publishExtension();
  loop.advanceSeconds(2);
  EXPECT_EQ(log(), std::vector<std::string>{"vcam: extension device published"});
  EXPECT_FALSE(manager->consumerActive());
  sendOneFrame();
  EXPECT_EQ(manager->status(), VirtualCameraStatus::installed());
  EXPECT_TRUE(manager->sinkConnected());
  watch(true);
  loop.advanceSeconds(2);
  EXPECT_TRUE(manager->consumerActive());
}

// bundleInstalled is the fake extension manager's answer, with nullopt when it cannot tell. Each
// case checks status and restart flag at start, then again after the first 2 s poll.
TEST_F(VirtualCameraManagerTest, TheStatusFollowsADeviceThatAppearsAfterStart) {
  struct Case {
    const char* what;
    std::optional<bool> bundleInstalled;
    bool devicePublished;
    bool pendingRestart;
    VirtualCameraStatus atStart;
    VirtualCameraStatus later;
  } cases[] = {
      {"host cannot tell, device appears", std::nullopt, true, false, VirtualCameraStatus::notInstalled(),
       VirtualCameraStatus::installed()},
      {"not installed, started by hand", false, true, false, VirtualCameraStatus::notInstalled(),
       VirtualCameraStatus::installed()},
      {"not installed, nothing runs", false, false, false, VirtualCameraStatus::notInstalled(),
       VirtualCameraStatus::notInstalled()},
      {"installed, restart was pending, device appears", true, true, true, VirtualCameraStatus::installed(),
       VirtualCameraStatus::installed()},
  };
  // Each pass resets the manager and withdraws the device first, and rewrites the restart flag, so
  // an earlier case's flag never leaks into the next.
  for (const auto& c : cases) {
    manager.reset();
    withdrawExtension();
    extensions->installed = c.bundleInstalled;
    defaults.setBool(VirtualCameraManager::kRestartPendingKey, c.pendingRestart);
    start();
    EXPECT_EQ(manager->status(), c.atStart) << c.what;
    EXPECT_EQ(manager->pendingRestart(), c.pendingRestart) << c.what;
    if (c.devicePublished) publishExtension();
    loop.advanceSeconds(2.1);
    EXPECT_EQ(manager->status(), c.later) << c.what;
    if (c.devicePublished) {
      EXPECT_FALSE(manager->pendingRestart()) << c.what << ": the device is there, no restart needed";
      EXPECT_FALSE(defaults.boolForKey(VirtualCameraManager::kRestartPendingKey)) << c.what;
    }
  }
}

// One frame sent on the capture queue connects the sink. The change is signalled once, and the
// extension's sink stream is started once.
TEST_F(VirtualCameraManagerTest, PublishesTheSinkConnectionStateOnTheMainThread) {
  publishExtension();
  start();
  QSignalSpy changes(manager.get(), &VirtualCameraManager::sinkConnectedChanged);
  sendOneFrame();
  EXPECT_TRUE(manager->sinkConnected());
  EXPECT_EQ(changes.count(), 1);
  EXPECT_EQ(extension.sinkStream.starts, 1);
}

// parseBuildNumber accepts a sign and leading zeros, but rejects empty, sign-only, fractional,
// space-padded, trailing-letter and out-of-range text. extensionBuild reads the embedded
// extension's CFBundleVersion and gives 0 when the file is missing or the value does not parse.
TEST(VirtualCameraManagerBuild, ReadsTheCarriedBuildAsAWholeDecimalNumber) {
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"12", 12}, {"+7", 7}, {"-3", -3}, {"007", 7}, {"", std::nullopt}, {"+", std::nullopt}, {"1.2", std::nullopt},
      {" 12", std::nullopt}, {"12a", std::nullopt}, {"99999999999999999999", std::nullopt}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(VirtualCameraManager::parseBuildNumber(text), expected) << text;

  // The process id keeps concurrent test processes from sharing one temporary app bundle.
  auto app = fs::temp_directory_path() / ("orvella-vcam-app-" + std::to_string(::getpid())) / "Orvella.app";
  auto ext = app / "Contents" / "Library" / "SystemExtensions" / "dev.tessaly.orvella.cameraext.systemextension" / "Contents";
  EXPECT_EQ(VirtualCameraManager::extensionBuild(Bundle(app)), 0) << "no extension";
  fs::create_directories(ext);
  std::ofstream(ext / "Info.plist") << "<plist><dict><key>CFBundleVersion</key><string>42</string></dict></plist>";
  EXPECT_EQ(VirtualCameraManager::extensionBuild(Bundle(app)), 42);
  std::ofstream(ext / "Info.plist") << "<plist><dict><key>CFBundleVersion</key><string>4.2</string></dict></plist>";
  EXPECT_EQ(VirtualCameraManager::extensionBuild(Bundle(app)), 0);
  // Removes the per-process parent directory, not only the app, so nothing is left in the temp
  // folder.
  fs::remove_all(app.parent_path());
  EXPECT_FALSE(VirtualCameraManager::canInstallExtension()) << "the test program carries no entitlements";
}

}  // namespace
}  // namespace orvella
