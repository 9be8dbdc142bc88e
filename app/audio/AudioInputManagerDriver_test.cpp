// Installing the virtual microphone driver from the audio manager, through a fake privilege
// runner that runs the real helper without privileges into the audio-server host's plug-in
// folder; the host then reloads its drivers, as the restarted audio server would.
#include <gtest/gtest.h>

#include <fstream>

#include "app/audio/AudioInputManagerTestFixture.h"
#include "app/audio/VirtualMicHostFixture.h"
#include "platform/audioserver/AudioHostService.h"
#include "platform/audioserver/FakeUserServiceManager.h"
#include "platform/privilege/ChildProcess.h"
#include "platform/privilege/FakePrivilegeRunner.h"

namespace orvella {
namespace {

namespace fs = std::filesystem;

using audioserver::setShortVersion;

// Builds a temporary app bundle that carries a copy of the built driver, and adds a mic and
// speakers so the manager has ordinary devices as well.
class AudioManagerDriverTest : public AudioManagerTest {
 protected:
  void SetUp() override {
    AudioManagerTest::SetUp();
    std::string pattern = (fs::temp_directory_path() / "orvella-app-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs the string's own writable buffer.
    root_ = mkdtemp(pattern.data());
    // The quote and apostrophe in the folder name check that the carried path reaches the
    // privilege runner unchanged.
    app_ = root_ / "Orvella's \"Test\" App" / "Orvella.app";
    fs::create_directories(app_ / "Contents" / "MacOS");
    fs::create_directories(app_ / "Contents" / "Resources");
    fs::copy(builtMicDriverBundle(), carried(), fs::copy_options::recursive);
    addMic("Mic");
    addSpeakers();
  }
  // The host is released only after the base teardown, and the temporary tree is removed last.
  void TearDown() override {
    AudioManagerTest::TearDown();
    host_.reset();
    fs::remove_all(root_);
  }

  // Removing this path leaves the installer with no carried driver, which the missing-driver test
  // relies on.
  fs::path carried() const { return app_ / "Contents" / "Resources" / "OrvellaMic.driver"; }

  // The host starts with the driver installed at `installedVersion`, or without it.
  void startHost(std::optional<std::string> installedVersion) {
    host_ = std::make_unique<VirtualMicHost>(loop, hw, false);
    if (installedVersion) {
      fs::copy(builtMicDriverBundle(), host_->plugInFolder() / "OrvellaMic.driver", fs::copy_options::recursive);
      // The installed bundle gets its own short version, so update checks compare it with the
      // carried driver's version.
      setShortVersion(host_->plugInFolder() / "OrvellaMic.driver", *installedVersion);
      // The host loads the drivers and the loop runs until idle, so the virtual mic is already
      // published when the manager lists devices.
      host_->host().loadDrivers();
      loop.runUntilIdle();
    }
  }
  AudioInputManager& launchWithInstaller() {
    AudioInputManager::Environment environment{hw, {}, {}};
    // The last member is called after an install; here it reloads the host's drivers in place of
    // an audio server restart.
    environment.micDriver = {app_, host_->plugInFolder(), runner_, [this] { host_->host().reloadDrivers(); }};
    manager = std::make_unique<AudioInputManager>(std::move(environment));
    return *manager;
  }
  // The prompt is accepted and the helper runs, unprivileged, into the host's folder.
  void acceptPrompt() {
    // argv[0] is dropped; the helper and its plug-in folder option come first, followed by the
    // remaining arguments the manager passed.
    runner_->handle([this](const std::vector<std::string>& argv) {
      std::vector<std::string> helper{ORVELLA_INSTALL_DRIVER_HELPER, "--plugin-folder", host_->plugInFolder().string()};
      helper.insert(helper.end(), argv.begin() + 1, argv.end());
      privilege::PrivilegedRunResult result;
      // Only the child-process part of the result is filled in from the helper's run.
      static_cast<privilege::ChildProcessResult&>(result) = privilege::ChildProcess::run(helper);
      return result;
    });
  }

  std::shared_ptr<privilege::FakePrivilegeRunner> runner_ = std::make_shared<privilege::FakePrivilegeRunner>();
  fs::path root_, app_;
  std::unique_ptr<VirtualMicHost> host_;
};

TEST_F(AudioManagerDriverTest, InstallingMakesTheVirtualMicAppear) {
  startHost(std::nullopt);
  launchWithInstaller();
  ASSERT_FALSE(manager->virtualMicInstalled());
  acceptPrompt();

  std::vector<bool> installing;
  QObject::connect(manager.get(), &AudioInputManager::installingVirtualMicChanged,
                   [&] { installing.push_back(manager->installingVirtualMic()); });
  manager->installVirtualMicDriver();
  EXPECT_TRUE(manager->installingVirtualMic());
  loop.runUntilIdle();
  // The flag goes true while the installer runs and false in its completion callback, which is two
  // notifications in all.
  EXPECT_EQ(installing, (std::vector<bool>{true, false}));
  ASSERT_EQ(runner_->commands().size(), 1u);
  EXPECT_EQ(runner_->commands()[0][1], carried().string()) << "the path with its quotes, passed as it is";
  EXPECT_TRUE(manager->virtualMicInstalled());
  EXPECT_FALSE(manager->micDriverUpdateAvailable());
  EXPECT_EQ(manager->engineStatus(), std::nullopt);
  EXPECT_NE(host_->microphone(), 0u);
}

TEST_F(AudioManagerDriverTest, ANewerCarriedDriverIsOfferedAsAnUpdateAndInstalled) {
  startHost("0.9");
  launchWithInstaller();
  ASSERT_TRUE(manager->virtualMicInstalled());
  EXPECT_TRUE(manager->micDriverUpdateAvailable()) << "carried 1.0.0 against installed 0.9";
  acceptPrompt();
  manager->installVirtualMicDriver();
  loop.runUntilIdle();
  EXPECT_TRUE(manager->virtualMicInstalled());
  EXPECT_FALSE(manager->micDriverUpdateAvailable());
}

// A dismissed prompt must leave installingVirtualMic cleared, install nothing and show no status.
TEST_F(AudioManagerDriverTest, ADismissedPromptChangesNothingAndShowsNothing) {
  startHost(std::nullopt);
  launchWithInstaller();
  runner_->dismiss();
  manager->installVirtualMicDriver();
  loop.runUntilIdle();
  EXPECT_FALSE(manager->installingVirtualMic());
  EXPECT_FALSE(manager->virtualMicInstalled());
  EXPECT_EQ(manager->engineStatus(), std::nullopt);
}

TEST_F(AudioManagerDriverTest, AFailedCopyIsShownAndKeepsTheInstalledDriver) {
  startHost("0.9");
  launchWithInstaller();
  // A symbolic link inside the carried bundle makes the helper refuse the copy, and its message is
  // shown with the "Driver install failed: " prefix.
  fs::create_directory_symlink(root_, carried() / "Contents" / "Resources");  // the helper refuses it
  acceptPrompt();
  manager->installVirtualMicDriver();
  loop.runUntilIdle();
  ASSERT_TRUE(manager->engineStatus());
  EXPECT_EQ(manager->engineStatus()->rfind("Driver install failed: refusing a symbolic link in the bundle: ", 0), 0u)
      << *manager->engineStatus();
  EXPECT_TRUE(manager->virtualMicInstalled());
  // The 0.9 driver remains installed, so the update is still offered.
  EXPECT_TRUE(manager->micDriverUpdateAvailable()) << "still the old driver";
}

// With no carried driver, installVirtualMicDriver sets the missing-driver status and returns
// before setting the installing flag or calling the runner.
TEST_F(AudioManagerDriverTest, ABundleWithoutTheDriverSaysSoAndStartsNothing) {
  startHost(std::nullopt);
  fs::remove_all(carried());
  launchWithInstaller();
  std::vector<bool> installing;
  QObject::connect(manager.get(), &AudioInputManager::installingVirtualMicChanged, [&] { installing.push_back(true); });
  manager->installVirtualMicDriver();
  loop.runUntilIdle();
  EXPECT_EQ(manager->engineStatus(),
            "Virtual mic driver missing from the app bundle \u2014 rebuild with Scripts/build-app.");
  EXPECT_TRUE(installing.empty());
  EXPECT_TRUE(runner_->commands().empty());
}

// The audio host as the program keeps it running: a service with a fake service manager and a
// stand-in host installed in folders of the test's own.
class AudioManagerHostTest : public AudioManagerDriverTest {
 protected:
  // The host starts without the driver. The test audio host executable is copied into a host
  // folder under the temporary root, next to a separate units folder.
  void SetUp() override {
    AudioManagerDriverTest::SetUp();
    startHost(std::nullopt);
    installation_ = {host_->plugInFolder(), root_ / "AudioHost", root_ / "units"};
    fs::create_directories(installation_.hostExecutable().parent_path());
    fs::copy_file(ORVELLA_TEST_AUDIO_HOST, installation_.hostExecutable());
  }
  void TearDown() override {
    // The service is stopped before the base teardown releases the host and removes the folders.
    if (audioHost_) audioHost_->stop();
    AudioManagerDriverTest::TearDown();
  }
  void makeService() {
    audioserver::AudioHostService::Options o;
    o.installation = installation_;
    o.serviceManager = serviceManager_;
    audioHost_ = std::make_shared<audioserver::AudioHostService>(std::move(o));
  }
  AudioInputManager& launchWithService() {
    AudioInputManager::Environment environment{hw, {}, {}};
    // An empty reload callback here; the fifth member hands the manager the audio host service.
    environment.micDriver = {app_, host_->plugInFolder(), runner_, [] {}, audioHost_};
    manager = std::make_unique<AudioInputManager>(std::move(environment));
    return *manager;
  }

  audioserver::AudioHostInstallation installation_;
  std::shared_ptr<audioserver::FakeUserServiceManager> serviceManager_ =
      std::make_shared<audioserver::FakeUserServiceManager>();
  std::shared_ptr<audioserver::AudioHostService> audioHost_;
};

TEST_F(AudioManagerHostTest, AtEveryStartWithTheDriverInstalledTheHostIsMadeToRun) {
  struct Case {
    const char* name;
    bool installed;
    bool cannotStart;
    std::vector<std::string> requests;
    std::optional<std::string> status;
  };
  const std::string unit = "orvella-audio-host.service";
  // With the driver installed, launch checks the unit and then reloads and enables it. A
  // "cannot-start" marker together with a refusing service manager yields one combined status.
  const Case cases[] = {
      {"not installed: nothing to run", false, false, {}, std::nullopt},
      {"installed: the unit started", true, false, {"is-active " + unit, "daemon-reload", "enable --now " + unit},
       std::nullopt},
      {"installed, the service manager refuses and the host cannot run", true, true,
       {"is-active " + unit, "daemon-reload", "enable --now " + unit},
       "Driver install failed: the audio host cannot start: orvella-audio-host: no PipeWire session answers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    manager.reset();
    fs::remove_all(installation_.plugInFolder / "OrvellaMic.driver");
    if (c.installed) fs::copy(builtMicDriverBundle(), installation_.plugInFolder / "OrvellaMic.driver", fs::copy_options::recursive);
    if (c.cannotStart) std::ofstream(installation_.plugInFolder / "cannot-start");
    // A new service manager for each case, so its request list holds only that case's requests.
    serviceManager_ = std::make_shared<audioserver::FakeUserServiceManager>();
    if (c.cannotStart) serviceManager_->refuse("Failed to connect to bus");
    makeService();
    launchWithService();
    loop.runUntilIdle();
    EXPECT_EQ(serviceManager_->requests(), c.requests);
    EXPECT_EQ(manager->engineStatus(), c.status);
    audioHost_->stop();
  }
}

// The installation succeeds and the host is started, but no microphone is published, so
// expectVirtualMic's timer sets the status between 9.9 and 10.1 seconds after the install.
TEST_F(AudioManagerHostTest, AnInstallationWhoseMicrophoneDoesNotAppearSaysSo) {
  makeService();
  launchWithService();
  acceptPrompt();
  manager->installVirtualMicDriver();
  loop.runUntilIdle();
  EXPECT_FALSE(manager->installingVirtualMic());
  EXPECT_EQ(manager->engineStatus(), std::nullopt) << "the host was started";
  EXPECT_EQ(serviceManager_->requests().back(), "enable --now orvella-audio-host.service");
  // Nothing serves the driver here (the stand-in host publishes nothing).
  loop.advanceSeconds(9.9);
  EXPECT_EQ(manager->engineStatus(), std::nullopt);
  loop.advanceSeconds(0.2);
  EXPECT_EQ(manager->engineStatus(),
            "Driver install failed: \"Orvella Mic\" did not appear within 10 seconds (the audio host does not serve it).");
}

}  // namespace
}  // namespace orvella
