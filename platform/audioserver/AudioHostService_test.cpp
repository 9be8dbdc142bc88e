// Keeping the audio host running for the user, with a stand-in host program installed in a folder
// of the test's own: through a fake service manager (enabled and started once, reloaded after an
// update), as a supervised child where the manager refuses or none runs, never a second host where
// one already serves the session, and with the host's reason when it cannot start.
#include "platform/audioserver/AudioHostService.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/audioserver/FakeUserServiceManager.h"

namespace orvella::audioserver {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool eventually(const std::function<bool()>& condition) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return condition();
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class AudioHostServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "orvella-host-service-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    installation_ = {root_ / "lib/orvella/Plug-Ins/HAL", root_ / "lib/orvella/AudioHost", root_ / "lib/systemd/user"};
    fs::create_directories(installation_.plugInFolder);
    fs::create_directories(installation_.hostExecutable().parent_path());
    fs::copy_file(ORVELLA_TEST_AUDIO_HOST, installation_.hostExecutable());
  }
  void TearDown() override {
    service_.reset();
    fs::remove_all(root_);
  }

  AudioHostService& makeService(std::shared_ptr<UserServiceManager> manager) {
    AudioHostService::Options o;
    o.installation = installation_;
    o.serviceManager = std::move(manager);
    o.published = [this] { return published_; };
    o.reloadOtherHosts = [this] { ++otherReloads_; };
    o.report = [this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    };
    o.firstRestartDelay = 0.05;
    service_ = std::make_unique<AudioHostService>(std::move(o));
    return *service_;
  }
  std::size_t linesWith(const std::string& text) {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(lines_.begin(), lines_.end(), [&](const auto& l) { return l.find(text) != std::string::npos; }));
  }
  static std::size_t count(const std::vector<std::string>& requests, const std::string& request) {
    return static_cast<std::size_t>(std::count(requests.begin(), requests.end(), request));
  }

  fs::path root_;
  AudioHostInstallation installation_;
  std::unique_ptr<AudioHostService> service_;
  bool published_ = false;
  int otherReloads_ = 0;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

const std::string kUnit = "orvella-audio-host.service";

TEST_F(AudioHostServiceTest, WithAServiceManagerTheUnitIsEnabledAndStartedOnceAndReloadedAfterAnUpdate) {
  auto manager = std::make_shared<FakeUserServiceManager>();
  auto& service = makeService(manager);
  EXPECT_EQ(service.ensureRunning(AudioHostService::Occasion::installed), std::nullopt);
  EXPECT_EQ(manager->requests(),
            (std::vector<std::string>{"daemon-reload", "is-active " + kUnit, "enable --now " + kUnit}));
  EXPECT_EQ(service.ensureRunning(AudioHostService::Occasion::launch), std::nullopt) << "the next start";
  EXPECT_EQ(service.ensureRunning(AudioHostService::Occasion::updated), std::nullopt);
  const auto requests = manager->requests();
  EXPECT_EQ(count(requests, "enable --now " + kUnit), 1u) << "enabled and started once";
  EXPECT_EQ(count(requests, "reload " + kUnit), 1u) << "reloaded after the update";
  EXPECT_EQ(requests.back(), "reload " + kUnit);
  EXPECT_EQ(count(requests, "daemon-reload"), 2u) << "the unit files reread after each installation";
  EXPECT_FALSE(service.childProcessID()) << "no host of Orvella's own";
  EXPECT_EQ(otherReloads_, 0);
}

TEST_F(AudioHostServiceTest, AServiceManagerThatRefusesLeavesTheHostToASupervisedChild) {
  auto manager = std::make_shared<FakeUserServiceManager>();
  manager->refuse("Unit orvella-audio-host.service not found.");
  auto& service = makeService(manager);
  EXPECT_EQ(service.ensureRunning(AudioHostService::Occasion::installed), std::nullopt);
  const auto pid = service.childProcessID();
  ASSERT_TRUE(pid);
  EXPECT_EQ(::kill(*pid, 0), 0);
  EXPECT_EQ(linesWith("Unit orvella-audio-host.service not found."), 1u) << "the refusal is logged";
  // The ready line lets the start return before the monitor thread has logged it.
  EXPECT_TRUE(eventually([&] { return linesWith("orvella-audio-host: running") == 1; })) << "the host's own lines";
  const std::size_t requests = manager->requests().size();

  // An update reloads the child; the manager is not asked again.
  EXPECT_EQ(service.ensureRunning(AudioHostService::Occasion::updated), std::nullopt);
  EXPECT_TRUE(eventually([&] { return linesWith("orvella-audio-host: reloading the drivers") == 1; }));
  EXPECT_EQ(service.childProcessID(), pid);
  EXPECT_EQ(manager->requests().size(), requests);

  // A child that ends is started again, however it ends: killed, or asked to end (the host then
  // ends by itself with status 0).
  for (const int signal : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(::strsignal(signal));
    const auto before = service.childProcessID();
    ASSERT_TRUE(before);
    const std::size_t starts = linesWith("orvella-audio-host: running");
    ::kill(*before, signal);
    EXPECT_TRUE(eventually([&] { return service.childProcessID() && service.childProcessID() != before; }));
    EXPECT_TRUE(eventually([&] { return linesWith("orvella-audio-host: running") == starts + 1; })) << "ready again";
  }
  EXPECT_TRUE(eventually([&] { return linesWith("ended with status 0, starting it again") == 1; }))
      << "the second one ended by itself";

  const auto last = *service.childProcessID();
  service.stop();
  EXPECT_TRUE(eventually([&] { return ::kill(last, 0) != 0; })) << "it ends what it started";
  EXPECT_EQ(service.ensureRunning(AudioHostService::Occasion::launch), "the program is ending");
}

TEST_F(AudioHostServiceTest, WithoutAServiceManagerTheHostRunsAsAChildUnlessOneAlreadyServesTheSession) {
  struct Case {
    const char* name;
    bool published;
    AudioHostService::Occasion occasion;
    bool child;
    int otherReloads;
  };
  const Case cases[] = {
      {"nothing serves the session, at start-up", false, AudioHostService::Occasion::launch, true, 0},
      {"nothing serves the session, after an install", false, AudioHostService::Occasion::installed, true, 0},
      {"a host of the user's own, at start-up", true, AudioHostService::Occasion::launch, false, 0},
      {"a host of the user's own, after an update", true, AudioHostService::Occasion::updated, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    published_ = c.published;
    otherReloads_ = 0;
    auto manager = std::make_shared<FakeUserServiceManager>(false);
    auto& service = makeService(manager);
    EXPECT_EQ(service.ensureRunning(c.occasion), std::nullopt);
    EXPECT_EQ(service.childProcessID().has_value(), c.child);
    EXPECT_EQ(otherReloads_, c.otherReloads);
    EXPECT_TRUE(manager->requests().empty()) << "no manager to ask";
    service_.reset();
  }
}

TEST_F(AudioHostServiceTest, AHostThatCannotRunIsAFailureWithItsReason) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string why;
  };
  const Case cases[] = {
      {"the host says why", [&] { std::ofstream(installation_.plugInFolder / "cannot-start"); },
       "the audio host cannot start: orvella-audio-host: no PipeWire session answers"},
      {"no host installed", [&] { fs::remove(installation_.hostExecutable()); },
       "no audio host installed at " + installation_.hostExecutable().string() + " (install the driver again)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto& service = makeService(std::make_shared<FakeUserServiceManager>(false));
    EXPECT_EQ(service.ensureRunning(AudioHostService::Occasion::installed), c.why);
    EXPECT_FALSE(service.childProcessID());
    service_.reset();
  }
}

TEST(AudioHostInstallation, TheUnitRunsTheInstalledHostWithItsPlugInFolder) {
  struct Case {
    const char* name;
    AudioHostInstallation installation;
    std::string execStart;
  };
  const Case cases[] = {
      {"the system's", AudioHostInstallation::system(),
       "ExecStart=\"/usr/local/lib/orvella/AudioHost/MacOS/orvella-audio-host\"\n"},
      {"a folder of its own, quoted for systemd",
       {"/opt/my \"50%\" $HOME/HAL", "/opt/host\\folder", "/opt/units"},
       "ExecStart=\"/opt/host\\\\folder/MacOS/orvella-audio-host\" \"--plugin-folder\" \"/opt/my \\\"50%%\\\" $$HOME/HAL\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = c.installation.unitText();
    EXPECT_NE(text.find(c.execStart), std::string::npos) << text;
    EXPECT_NE(text.find("ExecReload=/bin/kill -HUP $MAINPID\n"), std::string::npos);
    // Whenever it ends without `systemctl --user stop`: a kill ends it with status 0.
    EXPECT_NE(text.find("Restart=always\n"), std::string::npos) << text;
    EXPECT_NE(text.find("WantedBy=default.target\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace orvella::audioserver
