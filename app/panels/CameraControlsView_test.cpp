/*
 * Drives the Camera tab against simulated webcams and the preset store from the shared panel
 * fixture. It covers presets saved, marked active, applied and deleted through the strip and save
 * bar, and ids the store no longer holds. It checks the top-to-bottom order of the parts and the
 * access warning following the simulated authorization status. It also covers the picker following
 * plugged and unplugged cameras and a remembered camera that is absent, and Mirror writing through
 * the manager into its store.
 */
#include "app/panels/CameraControlsView.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QTest>

#include "app/panels/BackgroundSection.h"
#include "app/panels/CameraHardwareSection.h"
#include "app/panels/LookSection.h"
#include "app/panels/PanelTestFixture.h"
#include "app/panels/PresetSaveBar.h"
#include "app/panels/PresetStrip.h"
#include "app/panels/PreviewPane.h"
#include "app/panels/StatusLabel.h"
#include "app/panels/VirtualCameraSection.h"

namespace orvella {
namespace {

class CameraControlsViewTest : public PanelTest {
 protected:
  // The tab holds references to the camera manager and the store the fixture provides, so it is
  // destroyed before the fixture tears down.
  void TearDown() override {
    tab_.reset();
    PanelTest::TearDown();
  }
  // A USB webcam at `location`.
  std::shared_ptr<SimulatedCamera> plugWebcam(const std::string& name, std::uint32_t location) {
    usb::SimulatedUvcCamera::Config uvc;
    uvc.name = name;
    uvc.locationID = location;
    SimulatedCamera::Config camera;
    camera.sizes = {{1280, 720}};
    camera.frameRate = 4;
    return cameras_->plugWebcam(uvc, camera);
  }
  CameraControlsView& showTab(CameraManager& camera) {
    tab_ = std::make_unique<CameraControlsView>(camera, presetStore(), modifiers_);
    // A fixed size makes the positions compared in the layout tests repeatable.
    tab_->resize(356, 604);
    tab_->show();
    return *tab_;
  }
  QStringList pickerRows() const {
    QStringList rows;
    for (int i = 0; i < tab_->cameraPicker()->count(); ++i) rows << tab_->cameraPicker()->itemText(i);
    return rows;
  }
  // A widget's top edge in the tab's coordinates.
  int top(const QWidget* w) const { return w->mapTo(tab_.get(), QPoint()).y(); }

  std::unique_ptr<CameraControlsView> tab_;
};

TEST_F(CameraControlsViewTest, CameraPresetsAreSavedListedAppliedAndDeletedThroughTheStore) {
  CameraManager& camera = launchCamera();
  // A local tab, destroyed at the end of the test body and so before TearDown.
  CameraControlsView tab(camera, presetStore(), modifiers_);
  tab.show();
  EXPECT_EQ(tab.saveBar()->nameField()->placeholderText(), "Preset name (e.g. Studio Daylight)");
  // With no presets stored, the strip stays hidden; it hides again once the last preset is
  // deleted.
  EXPECT_FALSE(tab.presetStrip()->isVisible());

  VideoAdjustments look;
  // A temperature off the default makes the saved look differ from VideoAdjustments{}.
  look.temperature = 7700;
  camera.setAdjustments(look);
  QTest::keyClicks(tab.saveBar()->nameField(), QStringLiteral("Studio Daylight"));
  QTest::keyClick(tab.saveBar()->nameField(), Qt::Key_Return);
  ASSERT_EQ(presetStore().cameraPresets().size(), 1u);
  ASSERT_EQ(tab.presetStrip()->chips().size(), 1u);
  // Saving captures the current adjustments, so the new chip matches the camera and is marked
  // active.
  EXPECT_TRUE(PresetStrip::isActive(tab.presetStrip()->chips()[0]));

  // The active mark is recomputed on adjustmentsChanged, so resetting the look clears it.
  camera.setAdjustments(VideoAdjustments{});  // the Warmth slider moved: no chip is active
  EXPECT_FALSE(PresetStrip::isActive(tab.presetStrip()->chips()[0]));
  // Clicking the chip writes the stored look back, and the mark returns.
  tab.presetStrip()->chips()[0]->click();
  EXPECT_EQ(camera.adjustments(), look);
  EXPECT_TRUE(PresetStrip::isActive(tab.presetStrip()->chips()[0]));

  std::unique_ptr<QMenu> menu(tab.presetStrip()->makeContextMenu(tab.presetStrip()->chips()[0]));
  // The first action of the chip's menu deletes that preset.
  EXPECT_EQ(menu->actions()[0]->text(), "Delete “Studio Daylight”");
  menu->actions()[0]->trigger();
  EXPECT_TRUE(presetStore().cameraPresets().empty());
  EXPECT_FALSE(tab.presetStrip()->isVisible());
}

TEST_F(CameraControlsViewTest, AChipOfAPresetNoLongerInTheStoreIsIgnored) {
  CameraManager& camera = launchCamera();
  CameraControlsView& tab = showTab(camera);
  QTest::keyClicks(tab.saveBar()->nameField(), QStringLiteral("Studio Daylight"));
  QTest::keyClick(tab.saveBar()->nameField(), Qt::Key_Return);
  ASSERT_EQ(presetStore().cameraPresets().size(), 1u);
  VideoAdjustments edited;
  edited.contrast = 1.2;
  camera.setAdjustments(edited);

  // A strip drawn before the preset went away still offers its chip.
  const QUuid gone = QUuid::createUuid();
  // Both signals carry an id the store never held, so the lookups in the view find nothing: the
  // edited look and the stored preset survive.
  emit tab.presetStrip()->applyRequested(gone);
  emit tab.presetStrip()->deleteRequested(gone);
  EXPECT_EQ(camera.adjustments(), edited);
  ASSERT_EQ(presetStore().cameraPresets().size(), 1u);
  EXPECT_EQ(presetStore().cameraPresets()[0].name, "Studio Daylight");
}

TEST_F(CameraControlsViewTest, ThePartsStandInTheirOrder) {
  plugWebcam("Desk Cam", 0x14100000);
  CameraControlsView& tab = showTab(launchCamera());
  // The preview keeps its fixed height even in this short tab.
  EXPECT_EQ(tab.previewPane()->height(), PreviewPane::kHeight);
  EXPECT_LT(top(tab.previewPane()), top(tab.cameraPicker()));
  EXPECT_LT(top(tab.cameraPicker()), top(tab.column()));
  const auto middle = [this](const QWidget* w) { return top(w) + w->height() / 2; };
  // Centres within 2 points count as one row.
  EXPECT_NEAR(middle(tab.cameraPicker()), middle(tab.mirrorCheckbox()), 2) << "on one row";
  EXPECT_LT(tab.cameraPicker()->x(), tab.mirrorCheckbox()->x());
  // With the manager reporting no denial, the warning takes no place.
  EXPECT_FALSE(shown(tab.accessWarning(), &tab));
  const std::vector<QWidget*> cards{tab.virtualCameraSection(), tab.backgroundSection(), tab.lookSection(),
                                    tab.hardwareSection(), tab.saveBar()};
  // Each card starts below the one before it.
  for (std::size_t i = 1; i < cards.size(); ++i) EXPECT_LT(cards[i - 1]->y(), cards[i]->y()) << i;
  EXPECT_EQ(tab.column()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

TEST_F(CameraControlsViewTest, TheAccessWarningShowsBetweenTheCameraRowAndTheColumnWhileAccessIsDenied) {
  plugWebcam("Desk Cam", 0x14100000);
  // The status is set before launch, and the denial is reported only once the panel is visible and
  // the loop has settled.
  VideoCaptureAuthorization::setSimulatedStatus(VideoCaptureAuthorizationStatus::denied);
  CameraManager& camera = launchCamera();
  CameraControlsView& tab = showTab(camera);
  camera.setPanelVisible(true);
  loop.runUntilIdle();
  ASSERT_TRUE(camera.cameraPermissionDenied());
  ASSERT_TRUE(shown(tab.accessWarning(), &tab));
  EXPECT_EQ(tab.accessWarning()->text(), "Camera access denied — enable it in System Settings → Privacy & Security.");
  EXPECT_EQ(tab.accessWarning()->tint(), Tint::orange);
  EXPECT_EQ(tab.accessWarning()->symbol(), "exclamationmark.triangle");
  // The warning has just become visible; processing events lets the layout give it its place
  // before positions are compared.
  QApplication::processEvents();  // the layout makes room
  EXPECT_LT(top(tab.cameraPicker()), top(tab.accessWarning()));
  EXPECT_LT(top(tab.accessWarning()), top(tab.column()));

  // Access granted at the next prompt.
  camera.setPanelVisible(false);
  // Not determined with a yes answer acts as a prompt that is accepted when the panel opens again.
  VideoCaptureAuthorization::setSimulatedStatus(VideoCaptureAuthorizationStatus::notDetermined);
  VideoCaptureAuthorization::setSimulatedAnswer(true);
  camera.setPanelVisible(true);
  loop.runUntilIdle();
  ASSERT_FALSE(camera.cameraPermissionDenied());
  EXPECT_FALSE(shown(tab.accessWarning(), &tab));
  camera.setPanelVisible(false);
  loop.runUntilIdle();
}

TEST_F(CameraControlsViewTest, ThePickerListsTheCamerasAndWritesTheChosenOne) {
  auto desk = plugWebcam("Desk Cam", 0x14100000);
  auto side = plugWebcam("Side Cam", 0x14200000);
  CameraManager& camera = launchCamera();
  CameraControlsView& tab = showTab(camera);
  // Rows follow the order in which the webcams were plugged, and the manager starts on the first.
  EXPECT_EQ(pickerRows(), (QStringList{"Desk Cam", "Side Cam"}));
  EXPECT_EQ(tab.cameraPicker()->currentText(), "Desk Cam");
  // setCurrentIndex alone writes nothing; activated is emitted as a user's choice would emit it.
  tab.cameraPicker()->setCurrentIndex(1);
  emit tab.cameraPicker()->activated(1);
  EXPECT_EQ(camera.selectedCameraID(), side->uniqueID());
  // The choice is also remembered in the store under kLastCameraIDKey.
  EXPECT_EQ(store->stringForKey(CameraManager::kLastCameraIDKey), side->uniqueID());

  // Unplugging the selected camera removes its row; the picker follows the manager's choice.
  cameras_->unplug(side);
  // The unplug reaches the manager through the event loop, which then falls back to the remaining
  // camera.
  loop.runUntilIdle();
  EXPECT_EQ(pickerRows(), QStringList{"Desk Cam"});
  EXPECT_EQ(camera.selectedCameraID(), desk->uniqueID());
  EXPECT_EQ(tab.cameraPicker()->currentText(), "Desk Cam");
}

TEST_F(CameraControlsViewTest, AnAbsentRememberedCameraOrNoCameraLeavesThePickerWithoutATitle) {
  plugWebcam("Desk Cam", 0x14100000);
  // A remembered id that matches no plugged camera.
  store->setString(CameraManager::kLastCameraIDKey, "0x14900000aaaa0001");
  CameraManager& camera = launchCamera();
  CameraControlsView& tab = showTab(camera);
  EXPECT_EQ(pickerRows(), QStringList{"Desk Cam"});
  // Index -1 with empty text is the untitled state left by refreshCameras.
  EXPECT_EQ(tab.cameraPicker()->currentIndex(), -1);
  EXPECT_EQ(tab.cameraPicker()->currentText(), "");
  EXPECT_EQ(camera.selectedCameraID(), "0x14900000aaaa0001") << "the tab leaves the selection alone";
}

TEST_F(CameraControlsViewTest, MirrorFlipsThePreviewAndIsStoredByTheManager) {
  CameraManager& camera = launchCamera();
  CameraControlsView& tab = showTab(camera);
  // Without cameras the picker is empty, and the manager starts with Mirror on.
  EXPECT_EQ(tab.cameraPicker()->count(), 0) << "no camera: no rows";
  ASSERT_TRUE(camera.mirrorPreview());
  EXPECT_TRUE(tab.mirrorCheckbox()->isChecked());
  EXPECT_EQ(tab.mirrorCheckbox()->text(), "Mirror");
  EXPECT_TRUE(tab.previewPane()->isMirrored());
  // A real mouse click emits clicked, the signal the view listens to.
  QTest::mouseClick(tab.mirrorCheckbox(), Qt::LeftButton);
  EXPECT_FALSE(camera.mirrorPreview());
  EXPECT_FALSE(tab.previewPane()->isMirrored());
  // The manager stores the new value under kMirrorPreviewKey.
  EXPECT_EQ(store->value(CameraManager::kMirrorPreviewKey), DefaultsStore::Value(false));
  // A change made on the manager flows back to both the checkbox and the preview.
  camera.setMirrorPreview(true);
  EXPECT_TRUE(tab.mirrorCheckbox()->isChecked());
  EXPECT_TRUE(tab.previewPane()->isMirrored());
}

}  // namespace
}  // namespace orvella
