/*
 * Builds a throwaway application bundle under the temp folder that carries a test extension
 * executable. It then drives a host through requests, whose answers a recording delegate collects
 * on their own queue. Supervision uses short delays so restarts happen within the polling limits.
 * Each test waits by polling, because every answer and process start arrives asynchronously.
 */
#include "platform/sysext/SystemExtensionHost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <thread>

#include <unistd.h>

#include "platform/bundle/Bundle.h"

namespace orvella {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kID = "dev.tessaly.test.ext";

// Polls every 5 ms until the limit, then checks once more, so a condition met right at the
// deadline still counts.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

// Signal 0 only probes whether the process exists. The pid > 0 guard matters because kill(0, ...)
// targets the whole process group.
bool alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

// Records the answers; replaces or cancels as told.
class RecordingDelegate final : public SystemExtensionRequestDelegate {
 public:
  SystemExtensionReplacementAction actionForReplacingExtension(const SystemExtensionRequest&,
                                                               const SystemExtensionProperties& existing,
                                                               const SystemExtensionProperties& replacement) override {
    // Callbacks run on the "test.requests" queue while the test thread reads, so every field is
    // used under the mutex.
    std::lock_guard lock(mutex);
    asked.emplace_back(existing.bundleVersion, replacement.bundleVersion);
    return replace ? SystemExtensionReplacementAction::replace : SystemExtensionReplacementAction::cancel;
  }
  void requestNeedsUserApproval(const SystemExtensionRequest&) override { note("approval"); }
  void requestDidFinish(const SystemExtensionRequest&, SystemExtensionRequestResult r) override {
    note(r == SystemExtensionRequestResult::completed ? "completed" : "reboot");
  }
  void requestDidFail(const SystemExtensionRequest&, const SystemExtensionError& e) override {
    // The code and text are stored under the same lock as "failed", so a waiter that sees "failed"
    // also sees the code.
    std::lock_guard lock(mutex);
    errorCode = e.code;
    errorText = e.localizedDescription;
    answers.push_back("failed");
  }
  void note(std::string s) {
    std::lock_guard lock(mutex);
    answers.push_back(std::move(s));
  }
  std::vector<std::string> answersSoFar() {
    std::lock_guard lock(mutex);
    return answers;
  }

  std::mutex mutex;
  bool replace = true;
  std::vector<std::string> answers;
  std::vector<std::pair<std::string, std::string>> asked;
  int errorCode = 0;
  std::string errorText;
};

class SystemExtensionHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is named by this process's id so parallel test processes do not share it;
    // remove_all clears what an earlier crashed run left.
    root = fs::temp_directory_path() / ("orvella-sysext-" + std::to_string(::getpid()));
    fs::remove_all(root);
    app = root / "Orvella.app";
    carry("7");
    // Options: 20 ms check interval, 0.05 s first restart delay, 0.4 s maximum, stable after 10 s.
    host = SystemExtensionHost::create({app, root / "extensions", {std::chrono::milliseconds(20), 0.05, 0.4, 10}});
  }
  void TearDown() override {
    // The host's destructor leaves processes running, so they are ended explicitly before the
    // folder is removed.
    host->supervisor().terminateAll();
    host.reset();
    fs::remove_all(root);
  }
  // Puts an extension of the given build into the application bundle.
  void carry(const std::string& build) {
    const fs::path bundle = app / "Contents" / "Library" / "SystemExtensions" / (std::string(kID) + ".systemextension");
    fs::create_directories(bundle / "Contents" / "MacOS");
    std::ofstream(bundle / "Contents" / "Info.plist")
        << "<plist><dict><key>CFBundleIdentifier</key><string>" << kID
        << "</string><key>CFBundleExecutable</key><string>ext</string><key>CFBundleVersion</key><string>" << build
        << "</string></dict></plist>";
    // overwrite_existing lets carry() run again with a new build over the same bundle.
    fs::copy_file(ORVELLA_TEST_EXTENSION, bundle / "Contents" / "MacOS" / "ext", fs::copy_options::overwrite_existing);
  }
  // Returns the first answer added after submitting, or "" when none arrives within waitFor's
  // limit.
  std::string activate() {
    const std::size_t before = delegate->answersSoFar().size();
    auto request = SystemExtensionRequest::activationRequest(kID, answers);
    request->setDelegate(delegate);
    host->submitRequest(request);
    EXPECT_TRUE(waitFor([&] { return delegate->answersSoFar().size() > before; }));
    auto all = delegate->answersSoFar();
    return all.size() > before ? all[before] : "";
  }
  // 0 when the supervisor has no process for kID.
  pid_t pid() { return host->supervisor().processID(kID).value_or(0); }

  fs::path root, app;
  std::shared_ptr<SystemExtensionHost> host;
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
  rt::DispatchQueue answers{"test.requests"};
};

TEST_F(SystemExtensionHostTest, InstallsTheCarriedBundleRunsItAndKeepsItsOutput) {
  EXPECT_EQ(host->isInstalled(kID), false);
  EXPECT_EQ(activate(), "completed");
  EXPECT_EQ(host->isInstalled(kID), true);
  // "../escape" is rejected by the identifier check before any path is built.
  EXPECT_EQ(host->isInstalled("../escape"), false);
  EXPECT_EQ(Bundle(host->installedBundle(kID)).infoString("CFBundleVersion"), "7");
  ASSERT_TRUE(alive(pid()));
  const fs::path log = root / "extensions" / (std::string(kID) + ".log");
  EXPECT_TRUE(waitFor([&] {
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    return text.find("running") != std::string::npos;
  }));
}

// The second kill comes soon after the restart, long before the 10 s stability time, so the delay
// grows; it stays capped at 0.4 s, inside the 5 s wait.
TEST_F(SystemExtensionHostTest, StartsTheProcessAgainWhenItEnds) {
  ASSERT_EQ(activate(), "completed");
  const pid_t first = pid();
  ASSERT_TRUE(alive(first));
  ::kill(first, SIGKILL);
  ASSERT_TRUE(waitFor([&] { return pid() != 0 && pid() != first && alive(pid()); }));
  // Ending it again soon after: it is started again, later.
  const pid_t second = pid();
  ::kill(second, SIGKILL);
  ASSERT_TRUE(waitFor([&] { return pid() != 0 && pid() != second && alive(pid()); }));
}

TEST_F(SystemExtensionHostTest, ReplacesTheInstalledCopyOnlyWhenTheDelegateAgrees) {
  ASSERT_EQ(activate(), "completed");
  const pid_t old = pid();
  carry("8");
  // Cancelling must leave build 7 installed and the same process running; replacing then asks
  // again, with versions "7" and "8".
  delegate->replace = false;
  EXPECT_EQ(activate(), "failed");
  EXPECT_EQ(delegate->errorCode, SystemExtensionError::requestCanceled);
  EXPECT_EQ(Bundle(host->installedBundle(kID)).infoString("CFBundleVersion"), "7");
  EXPECT_EQ(pid(), old);
  delegate->replace = true;
  EXPECT_EQ(activate(), "completed");
  ASSERT_EQ(delegate->asked.size(), 2u);
  EXPECT_EQ(delegate->asked[1], (std::pair<std::string, std::string>{"7", "8"}));
  EXPECT_EQ(Bundle(host->installedBundle(kID)).infoString("CFBundleVersion"), "8");
  EXPECT_TRUE(waitFor([&] { return !alive(old); })) << "the old build no longer runs";
  EXPECT_TRUE(alive(pid()));
  EXPECT_NE(pid(), old);
}

TEST_F(SystemExtensionHostTest, AnotherHostAdoptsTheRunningInstanceInsteadOfStartingASecond) {
  ASSERT_EQ(activate(), "completed");
  const pid_t running = pid();
  // The second host shares the folder with default options and must find the first host's process
  // rather than start one; TearDown's terminateAll on the first host still ends it.
  auto next = SystemExtensionHost::create({app, root / "extensions", {}});
  next->launchInstalledExtensions();
  EXPECT_EQ(next->supervisor().processID(kID), running);
  next.reset();  // leaves it running, as the system would
  EXPECT_TRUE(alive(running));
}

TEST_F(SystemExtensionHostTest, ReportsAMissingOrBrokenExtension) {
  // Without the carried bundle the result is extensionNotFound. With the bundle back but its
  // executable removed, the result is validationFailed. In neither case is any process started.
  fs::remove_all(app / "Contents" / "Library");
  EXPECT_EQ(activate(), "failed");
  EXPECT_EQ(delegate->errorCode, SystemExtensionError::extensionNotFound);
  carry("7");
  fs::remove(app / "Contents" / "Library" / "SystemExtensions" / (std::string(kID) + ".systemextension") / "Contents" / "MacOS" / "ext");
  EXPECT_EQ(activate(), "failed");
  EXPECT_EQ(delegate->errorCode, SystemExtensionError::validationFailed);
  EXPECT_EQ(pid(), 0);
}

}  // namespace
}  // namespace orvella
