#include "app/shell/SingleInstance.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostInfo>
#include <QSignalSpy>

#include <unistd.h>

#include <fstream>
#include <future>

#include "app/shell/OrvellaApp.h"
#include "app/shell/ShellTestFixture.h"

namespace orvella {
namespace {

namespace fs = std::filesystem;

fs::path testFolder(const char* name) {
  fs::path p = fs::temp_directory_path() / ("orvella-instance-" + std::to_string(::getpid()) + "-" + name);
  fs::remove_all(p);
  fs::create_directories(p);
  fs::permissions(p, fs::perms::owner_all);
  return p;
}

// A later start asks from its own thread while this one answers in its event loop, as two
// processes would.
bool askFromAnotherStart(const fs::path& folder, int timeoutMs = 10000) {
  auto asked = std::async(std::launch::async, [folder, timeoutMs] {
    SingleInstance later(folder);
    return later.askRunningInstanceToShow(timeoutMs);
  });
  QDeadlineTimer deadline(timeoutMs + 5000);
  while (asked.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready && !deadline.hasExpired()) {
    QCoreApplication::processEvents();
  }
  QCoreApplication::processEvents();
  return asked.get();
}

TEST(SingleInstanceTest, TheFirstStartRunsAndALaterOneHandsOverInsteadOfRunning) {
  const fs::path folder = testFolder("handover");
  SingleInstance running(folder);
  ASSERT_TRUE(running.claim());
  QSignalSpy shows(&running, &SingleInstance::showRequested);

  SingleInstance later(folder);
  EXPECT_FALSE(later.claim()) << "a second start must not run";
  EXPECT_TRUE(askFromAnotherStart(folder));
  EXPECT_EQ(shows.count(), 1);
  EXPECT_TRUE(askFromAnotherStart(folder));
  EXPECT_EQ(shows.count(), 2);
  fs::remove_all(folder);
}

TEST(SingleInstanceTest, ALockLeftByAProcessThatDiedIsTakenOver) {
  const fs::path folder = testFolder("stale");
  // What a crashed instance leaves: its lock naming a process that is gone, and its socket file.
  std::ofstream(folder / "orvella-instance.lock")
      << "2147483646\n" << QCoreApplication::applicationName().toStdString() << "\n"
      << QHostInfo::localHostName().toStdString() << "\n";
  std::ofstream(folder / "orvella-instance") << "";
  SingleInstance next(folder);
  ASSERT_TRUE(next.claim());
  QSignalSpy shows(&next, &SingleInstance::showRequested);
  EXPECT_TRUE(askFromAnotherStart(folder));
  EXPECT_EQ(shows.count(), 1);
  fs::remove_all(folder);
}

TEST(SingleInstanceTest, NobodyAnsweringIsReportedWhenTheWaitIsOver) {
  const fs::path folder = testFolder("silent");
  SingleInstance later(folder);
  EXPECT_FALSE(later.askRunningInstanceToShow(300));
  fs::remove_all(folder);
}

class SecondStartTest : public ShellTest {
 protected:
  static void SetUpTestSuite() {
    const fs::path root = fs::temp_directory_path() / ("orvella-second-start-" + std::to_string(::getpid()));
    fs::create_directories(root / "runtime");
    fs::permissions(root / "runtime", fs::perms::owner_all);
    ::setenv("ORVELLA_SYSEXT_DIR", (root / "extensions").c_str(), 1);
    ::setenv("ORVELLA_RUNTIME_DIR", (root / "runtime").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  }
};

TEST_F(SecondStartTest, StartingAgainOpensTheRunningInstancesPanelInTrayAndWindowMode) {
  for (bool tray : {true, false}) {
    desktop_->setHasSystemTray(tray);
    const fs::path folder = testFolder(tray ? "app-tray" : "app-window");
    SingleInstance instance(folder);
    ASSERT_TRUE(instance.claim());
    OrvellaApp app(*desktop_);
    app.showPanelOnLaterStarts(instance);
    app.statusItem().closePanel();  // the user closed it (in window mode it opened at launch)
    ASSERT_FALSE(app.statusItem().isPanelShown());

    EXPECT_TRUE(askFromAnotherStart(folder)) << tray;
    EXPECT_TRUE(app.statusItem().isPanelShown()) << tray;
    EXPECT_TRUE(app.environment().camera) << tray;
    fs::remove_all(folder);
  }
}

}  // namespace
}  // namespace orvella
