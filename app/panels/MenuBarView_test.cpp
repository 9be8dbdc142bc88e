#include "app/panels/MenuBarView.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include <filesystem>
#include <fstream>

#include "app/panels/AudioControlsView.h"
#include "app/panels/CameraControlsView.h"
#include "app/panels/MenuBarPanelTestFixture.h"
#include "app/panels/PresetSaveBar.h"
#include "app/panels/SegmentedPicker.h"
#include "app/shell/UpdaterManager.h"
#include "platform/desktop/StatusItem.h"
#include "platform/login/SimulatedLoginItem.h"

namespace orvella {
namespace {

class MenuBarViewTest : public MenuBarPanelTest {
 protected:
  void SetUp() override {
    MenuBarPanelTest::SetUp();
    launchWithMicrophone();
    launchCamera();
  }

  QAction* moreItem(MenuBarView& view, const QString& text) {
    for (QAction* item : view.moreMenu()->actions()) {
      if (item->text() == text) return item;
    }
    return nullptr;
  }
};

TEST_F(MenuBarViewTest, AFixedPanelThatStartsOnTheCameraTab) {
  auto view = panel();
  EXPECT_EQ(view->size(), QSize(380, 640));
  EXPECT_EQ(view->tab(), MenuBarView::Tab::camera);
  EXPECT_EQ(view->tabSwitch()->segment(0)->text(), "Camera");
  EXPECT_EQ(view->tabSwitch()->segment(1)->text(), "Mic");
  EXPECT_EQ(view->tabSwitch()->currentIndex(), 0);
  EXPECT_TRUE(qobject_cast<CameraControlsView*>(view->tabContent()));
}

TEST_F(MenuBarViewTest, OpeningAndClosingThePanelDrivesBothEngines) {
  auto view = panel();
  EXPECT_FALSE(manager->panelVisible());
  view->show();
  EXPECT_TRUE(camera_->panelVisible());
  EXPECT_TRUE(manager->panelVisible());
  EXPECT_NE(processEngine(), nullptr);  // the engine runs while the panel is shown

  view->tabSwitch()->segment(1)->click();  // switching tabs keeps both running
  EXPECT_TRUE(manager->panelVisible());
  EXPECT_NE(processEngine(), nullptr);

  view->hide();
  EXPECT_FALSE(camera_->panelVisible());
  EXPECT_FALSE(manager->panelVisible());
  EXPECT_EQ(processEngine(), nullptr);
}

TEST_F(MenuBarViewTest, SwitchingTabsBuildsTheOtherTabAfresh) {
  auto view = panel();
  view->show();
  view->tabSwitch()->segment(1)->click();
  auto* mic = qobject_cast<AudioControlsView*>(view->tabContent());
  ASSERT_TRUE(mic);
  mic->saveBar()->nameField()->setText(QStringLiteral("half-typed"));
  view->tabSwitch()->segment(0)->click();
  EXPECT_TRUE(qobject_cast<CameraControlsView*>(view->tabContent()));
  view->tabSwitch()->segment(1)->click();
  auto* again = qobject_cast<AudioControlsView*>(view->tabContent());
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->saveBar()->nameField()->text().isEmpty());
}

TEST_F(MenuBarViewTest, TheWatermarkCheckboxIsTheCamerasSetting) {
  auto view = panel();
  EXPECT_FALSE(view->watermarkCheckbox()->isChecked());
  view->watermarkCheckbox()->click();
  EXPECT_TRUE(camera_->kestWatermarkOptIn());
  camera_->setKestWatermarkOptIn(false);
  EXPECT_FALSE(view->watermarkCheckbox()->isChecked());
}

TEST_F(MenuBarViewTest, StartAtLoginShowsTheServicesStatusWhenTheViewIsMade) {
  struct Case {
    login::LoginItemStatus status;
    bool ticked;
  } cases[] = {{login::LoginItemStatus::enabled, true},
               {login::LoginItemStatus::requiresApproval, false},
               {login::LoginItemStatus::notRegistered, false},
               {login::LoginItemStatus::notFound, false}};
  for (const auto& c : cases) {
    loginItem_->setStatus(c.status);
    EXPECT_EQ(panel()->launchAtLoginCheckbox()->isChecked(), c.ticked) << static_cast<int>(c.status);
  }
}

TEST_F(MenuBarViewTest, TickingStartAtLoginRegistersAndAFailureFallsBackSilently) {
  auto view = panel();
  view->launchAtLoginCheckbox()->click();
  EXPECT_EQ(loginItem_->registerRequests(), 1);
  EXPECT_EQ(loginItem_->status(), login::LoginItemStatus::enabled);
  EXPECT_TRUE(view->launchAtLoginCheckbox()->isChecked());
  view->launchAtLoginCheckbox()->click();
  EXPECT_EQ(loginItem_->unregisterRequests(), 1);
  EXPECT_FALSE(view->launchAtLoginCheckbox()->isChecked());

  // A refused registration unticks at once; setting it back runs the opposite request once.
  loginItem_->setRegisterFails(true);
  view->launchAtLoginCheckbox()->click();
  EXPECT_FALSE(view->launchAtLoginCheckbox()->isChecked());
  EXPECT_EQ(loginItem_->registerRequests(), 2);
  EXPECT_EQ(loginItem_->unregisterRequests(), 2);
}

TEST_F(MenuBarViewTest, TheMoreMenuOffersUpdatesLocationAndVersion) {
  auto view = panel();
  EXPECT_EQ(view->moreButton()->toolTip(), "More");
  QAction* check = moreItem(*view, "Check for Updates…");
  ASSERT_TRUE(check);
  ASSERT_FALSE(updater_.canCheck());  // an updater that is not started cannot check
  EXPECT_FALSE(check->isEnabled());
  ASSERT_EQ(moreItem(*view, "Show Where Orvella's Icon Is"), view->locateItem());
  const auto items = view->moreMenu()->actions();
  for (QAction* item : items) EXPECT_FALSE(item->text().contains("Menu Bar")) << item->text().toStdString();  // a Mac's
  ASSERT_EQ(items.size(), 4);
  EXPECT_TRUE(items[2]->isSeparator());
  // The test program runs outside a bundle, so it has no version to show.
  EXPECT_EQ(items[3]->text(), "Version —");
  EXPECT_FALSE(items[3]->isEnabled());
  EXPECT_EQ(view->quitButton()->text(), "Quit");
}

// "Show Where Orvella's Icon Is" closes the panel and points at the icon: it is offered only while
// there is an icon. Without a tray the panel is the program's only window, and closing it for a
// help about an icon that is not there would leave the user with no window at all.
TEST_F(MenuBarViewTest, TheIconsLocationIsOfferedOnlyWhereThereIsAnIcon) {
  struct Case {
    const char* what;
    bool trayAtStart;  // when the status item is made
    bool trayNow;      // when the menu opens
    bool offered;
  } cases[] = {
      {"a tray", true, true, true},
      {"no tray: the panel is a window", false, false, false},
      {"a tray that went away", true, false, false},
      {"a tray that came after the window", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    desktop_->setHasSystemTray(c.trayAtStart);
    auto item = desktop_->makeStatusItem(QStringLiteral("Orvella"), QStringLiteral("video.badge.waveform"));
    auto view = panel();
    desktop_->setHasSystemTray(c.trayNow);
    view->moreMenu()->popup(QPoint(0, 0));  // the menu looks again as it opens
    EXPECT_EQ(view->locateItem()->isVisible(), c.offered);
    view->moreMenu()->hide();
  }
}

TEST(MenuBarViewVersion, IsTheBundlesShortVersionStringWhenItIsText) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("orvella-version-" + std::to_string(::getpid()));
  struct Case {
    const char* entries;  // inside the Info.plist's dictionary; null: no Info.plist at all
    const char* shown;
  } cases[] = {
      {"<key>CFBundleShortVersionString</key><string>1.4.2</string>", "1.4.2"},
      {"<key>CFBundleVersion</key><string>7</string>", "—"},
      {"<key>CFBundleShortVersionString</key><integer>2</integer>", "—"},
      {nullptr, "—"},
  };
  for (const auto& c : cases) {
    fs::remove_all(root);
    fs::create_directories(root / "Orvella.app" / "Contents");
    if (c.entries) {
      std::ofstream(root / "Orvella.app" / "Contents" / "Info.plist")
          << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" << c.entries
          << "</dict></plist>";
    }
    EXPECT_EQ(MenuBarView::versionText(Bundle(root / "Orvella.app")), QString::fromUtf8(c.shown))
        << (c.entries ? c.entries : "no Info.plist");
  }
  EXPECT_EQ(MenuBarView::versionText(std::optional<Bundle>()), "—");
  fs::remove_all(root);
}

}  // namespace
}  // namespace orvella
