#include "app/shell/OrvellaApp.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QMenu>

#include <cstdlib>
#include <filesystem>

#include <unistd.h>

#include "app/audio/AudioInputManager.h"
#include "app/panels/MenuBarView.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/PresetStore.h"
#include "app/video/CameraManager.h"
#include "app/shell/CoachMarkController.h"
#include "app/shell/OnboardingFallbackController.h"
#include "app/shell/ShellTestFixture.h"
#include "app/shell/UpdaterManager.h"

namespace orvella {
namespace {

class OrvellaAppTest : public ShellTest {
 protected:
  // The model objects reach the system's extensions and media devices: keep them to folders of
  // this test's own, so that no extension installed on the machine is started.
  static std::filesystem::path root() {
    return std::filesystem::temp_directory_path() / ("orvella-app-test-" + std::to_string(::getpid()));
  }
  static void SetUpTestSuite() {
    std::filesystem::create_directories(root() / "runtime");
    std::filesystem::permissions(root() / "runtime", std::filesystem::perms::owner_all);
    ::setenv("ORVELLA_SYSEXT_DIR", (root() / "extensions").c_str(), 1);
    ::setenv("ORVELLA_RUNTIME_DIR", (root() / "runtime").c_str(), 1);
    // The preset file and the login item's autostart entry.
    ::setenv("XDG_DATA_HOME", (root() / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root() / "config").c_str(), 1);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(root()); }
};

TEST_F(OrvellaAppTest, TheSceneIsOneStatusItemWhosePanelHoldsTheRootView) {
  int built = 0;
  const PanelEnvironment* seen = nullptr;
  OrvellaApp app(*desktop_, [&](const PanelEnvironment& env) {
    ++built;
    seen = &env;
    return new QLabel("root");
  });
  EXPECT_EQ(app.statusItem().title(), "Orvella");
  EXPECT_EQ(app.statusItem().symbol(), "video.badge.waveform");
  EXPECT_EQ(app.environment().updater, &UpdaterManager::shared());
  EXPECT_TRUE(app.environment().camera);
  EXPECT_TRUE(app.environment().audio);
  EXPECT_TRUE(app.environment().presets);
  EXPECT_EQ(seen, &app.environment());

  QWidget* root = app.statusItem().content();
  for (int i = 0; i < 5; ++i) {
    app.statusItem().togglePanel();
    EXPECT_TRUE(app.statusItem().isPanelShown());
    app.statusItem().togglePanel();
    EXPECT_FALSE(app.statusItem().isPanelShown());
  }
  EXPECT_EQ(built, 1);
  EXPECT_EQ(app.statusItem().content(), root);  // the same view around the same objects
  EXPECT_EQ(desktop_->applicationWindows().size(), 2u);
}

TEST_F(OrvellaAppTest, TheDelegateQueuesTheOnboardingAndReturnsFirst) {
  OrvellaApp app(*desktop_);
  AppDelegate delegate;
  delegate.applicationDidFinishLaunching();
  EXPECT_FALSE(defaults_->contains(MenuBarOnboarding::kShownKey));
  loop_.runUntilIdle();
  EXPECT_TRUE(defaults_->boolForKey(MenuBarOnboarding::kShownKey));
  ASSERT_TRUE(MenuBarOnboarding::coachMarkForTesting());
  EXPECT_TRUE(MenuBarOnboarding::coachMarkForTesting()->isVisible());
}

TEST_F(OrvellaAppTest, OnLaterLaunchesOnlyTheStatusItemShows) {
  defaults_->setBool(MenuBarOnboarding::kShownKey, true);
  OrvellaApp app(*desktop_);
  AppDelegate().applicationDidFinishLaunching();
  loop_.advanceSeconds(3);
  EXPECT_FALSE(MenuBarOnboarding::coachMarkForTesting());
  EXPECT_EQ(MenuBarOnboarding::fallbackForTesting(), nullptr);
  EXPECT_FALSE(app.statusItem().isPanelShown());
}

TEST_F(OrvellaAppTest, ThePanelIsTheMenuBarViewAndItsOpeningDrivesBothManagers) {
  OrvellaApp app(*desktop_);
  auto* view = qobject_cast<MenuBarView*>(app.statusItem().content());
  ASSERT_TRUE(view);
  const PanelEnvironment& env = app.environment();
  EXPECT_FALSE(env.camera->panelVisible());
  EXPECT_FALSE(env.audio->panelVisible());

  app.statusItem().showPanel();
  EXPECT_TRUE(env.camera->panelVisible());
  EXPECT_TRUE(env.audio->panelVisible());
  app.statusItem().closePanel();
  EXPECT_FALSE(env.camera->panelVisible());
  EXPECT_FALSE(env.audio->panelVisible());
}

TEST_F(OrvellaAppTest, ShowMenuBarLocationClosesThePanelBeforeTheOnboarding) {
  defaults_->setBool(MenuBarOnboarding::kShownKey, true);
  OrvellaApp app(*desktop_);
  auto* view = qobject_cast<MenuBarView*>(app.statusItem().content());
  ASSERT_TRUE(view);
  app.statusItem().showPanel();
  QAction* locate = nullptr;
  for (QAction* item : view->moreMenu()->actions()) {
    if (item->text() == "Show Menu Bar Location") locate = item;
  }
  ASSERT_TRUE(locate);
  locate->trigger();
  EXPECT_FALSE(app.statusItem().isPanelShown());
  EXPECT_FALSE(app.environment().camera->panelVisible());
  EXPECT_FALSE(app.environment().audio->panelVisible());
  loop_.runUntilIdle();
  EXPECT_TRUE(MenuBarOnboarding::coachMarkForTesting());
}

TEST_F(OrvellaAppTest, WithoutATrayThePanelIsAWindowThatOpensAtLaunchAndSaysHowToComeBack) {
  desktop_->setHasSystemTray(false);
  desktop_->setStatusItemFrame({});
  OrvellaApp app(*desktop_);
  AppDelegate().applicationDidFinishLaunching();
  desktop::StatusItem& item = app.statusItem();
  ASSERT_TRUE(item.isWindowMode());
  EXPECT_TRUE(item.isPanelShown()) << "the window is how the user meets the program";
  EXPECT_FALSE(item.panelWidget()->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(app.environment().camera->panelVisible());

  // The first launch explains how to reach Orvella here, at once, with no search for an icon.
  loop_.runUntilIdle();
  EXPECT_FALSE(MenuBarOnboarding::coachMarkForTesting());
  ASSERT_TRUE(MenuBarOnboarding::fallbackForTesting());
  QWidget* fallback = MenuBarOnboarding::fallbackForTesting()->window();
  ASSERT_TRUE(fallback);
  QStringList texts;
  for (auto* label : fallback->findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.join(' ').contains("application menu")) << texts.join('|').toStdString();

  // Closing the window leaves the program running; the engines follow the panel.
  item.closePanel();
  EXPECT_FALSE(app.environment().camera->panelVisible());
  item.showPanel();
  EXPECT_TRUE(item.isPanelShown());
}

}  // namespace
}  // namespace orvella
