/*
 * Tests PresetStore's camera presets against a camera manager on simulated webcams. Each test
 * plugs cameras, starts the manager and saves presets. It then checks the store's list and the
 * presets.json the store writes under the fixture's folder. Covered: what a save records, which
 * changes clear the active mark, how applying switches camera and writes controls, deletion and
 * selection, reloading from the file, and applying when the preset's camera is gone.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/shell/PresetJson.h"
#include "app/shell/PresetStore.h"
#include "app/video/CameraManagerTestFixture.h"

namespace orvella {
namespace {
namespace fs = std::filesystem;

// The store against the camera manager on simulated webcams, with its file in a folder of its own.
class CameraPresetStoreTest : public CameraManagerTest {
 protected:
  void SetUp() override {
    CameraManagerTest::SetUp();
    // A folder of the store's own inside the test directory, read back by fileJson().
    folder_ = dir / "support";
  }
  std::unique_ptr<PresetStore> makeStore() {
    // Each call makes a fresh store over the same file, so a later store reads what an earlier one
    // wrote.
    return std::make_unique<PresetStore>(PresetFile(PresetFile::locationIn(folder_)));
  }
  json::Value fileJson() const {
    // The file sits at folder_/Orvella/presets.json; a missing or unparsable file yields a default
    // json::Value.
    std::ifstream in(folder_ / "Orvella" / "presets.json");
    return json::parse(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()))
        .value_or(json::Value());
  }
  // The current value of a control slider on the selected camera.
  double slider(UVCControlID id) const { return manager->sliders().at(id).value; }

  // Two webcams: a preset saved on the side one (brightness 55, `look`), then the desk one selected.
  CameraPreset saveOnSideCamera(PresetStore& presets, const VideoAdjustments& look) {
    desk_ = plugWebcam("Desk Cam", 0x14100000);
    side_ = plugWebcam("Side Cam", 0x14200000);
    start();
    manager->setSelectedCameraID(side_->uniqueID());
    // Runs the loop until idle so the camera switch completes before its controls are set.
    loop.runUntilIdle();
    manager->setSlider(UVCControlID::brightness, 55);
    manager->setAdjustments(look);
    presets.saveCameraPreset("Side", *manager);
    manager->setSelectedCameraID(desk_->uniqueID());
    loop.runUntilIdle();
    // A new preset is appended, so the one just saved is last.
    return presets.cameraPresets().back();
  }

  fs::path folder_;
  std::shared_ptr<SimulatedCamera> desk_, side_;
};

TEST_F(CameraPresetStoreTest, SavingRecordsTheControlsTheLookAndTheCamera) {
  auto cam = plugWebcam("Desk Cam", 0x14100000);
  start();
  ASSERT_TRUE(manager->hardwareControlAvailable());
  manager->setSlider(UVCControlID::brightness, 40);
  VideoAdjustments look;
  look.temperature = 7200;
  look.backgroundStyle = BackgroundStyle::blur;
  manager->setAdjustments(look);

  auto presets = makeStore();
  presets->saveCameraPreset("Studio Daylight", *manager);
  ASSERT_EQ(presets->cameraPresets().size(), 1u);
  const CameraPreset& saved = presets->cameraPresets()[0];
  EXPECT_EQ(saved.name, "Studio Daylight");
  // The record holds the manager's capture of every control value, the brightness of 40 among
  // them.
  EXPECT_EQ(saved.uvcControls, manager->captureControlValues());
  EXPECT_EQ(saved.uvcControls.at("brightness"), 40);
  EXPECT_EQ(saved.adjustments, look);
  EXPECT_EQ(saved.deviceID, cam->uniqueID());
  // Saving also selects the new preset, marks it active and writes its id under "selectedCamera".
  EXPECT_EQ(presets->selectedCameraPresetID(), saved.id);
  EXPECT_EQ(presets->activeCameraPreset(*manager), saved.id);
  EXPECT_EQ(fileJson()["selectedCamera"], PresetJson::uuid(saved.id));
}

TEST_F(CameraPresetStoreTest, ACameraWithoutControlsOrNoCameraLeavesThoseOut) {
  SimulatedCamera::Config builtIn;
  builtIn.name = "Built-in Camera";
  // A camera configured with only a name has no hardware controls; the record's control map is
  // empty and is still written as an empty object.
  cameras->plug(builtIn);
  start();
  auto presets = makeStore();
  presets->saveCameraPreset("No controls", *manager);
  EXPECT_TRUE(presets->cameraPresets()[0].uvcControls.empty());
  EXPECT_TRUE(fileJson()["camera"][0]["uvcControls"].is_object());
  EXPECT_TRUE(fileJson()["camera"][0]["uvcControls"].empty());

  // With no camera selected, deviceID is absent both in the record and in the file.
  manager->setSelectedCameraID(std::nullopt);
  presets->saveCameraPreset("No camera", *manager);
  EXPECT_FALSE(presets->cameraPresets()[1].deviceID.has_value());
  EXPECT_FALSE(fileJson()["camera"][1].contains("deviceID"));
}

TEST_F(CameraPresetStoreTest, TheLookDecidesTheActiveMarkAndHardwareControlsDoNot) {
  plugWebcam("Desk Cam", 0x14100000);
  start();
  auto presets = makeStore();
  presets->saveCameraPreset("Daylight", *manager);
  const QUuid id = presets->cameraPresets()[0].id;

  VideoAdjustments warmer = manager->adjustments();
  // Moving the temperature from the saved 6500 to 6600 clears the active mark, and moving it back
  // restores it.
  warmer.temperature = 6600;  // the Warmth slider
  manager->setAdjustments(warmer);
  EXPECT_EQ(presets->activeCameraPreset(*manager), std::nullopt);
  warmer.temperature = 6500;
  manager->setAdjustments(warmer);
  EXPECT_EQ(presets->activeCameraPreset(*manager), id);

  // A brightness change keeps the preset active; a change to background brightness clears it.
  manager->setSlider(UVCControlID::brightness, 10);
  EXPECT_EQ(presets->activeCameraPreset(*manager), id);
  VideoAdjustments background = manager->adjustments();
  background.backgroundBrightness = 0.1;
  manager->setAdjustments(background);
  EXPECT_EQ(presets->activeCameraPreset(*manager), std::nullopt);
}

TEST_F(CameraPresetStoreTest, ApplyingSwitchesToThePresetsCameraAndWritesItsControls) {
  VideoAdjustments noir;
  noir.saturation = 0;
  auto presets = makeStore();
  const CameraPreset preset = saveOnSideCamera(*presets, noir);
  // The side camera's brightness moves on after the save; the desk camera is set up as another preset.
  manager->setSelectedCameraID(side_->uniqueID());
  loop.runUntilIdle();
  // The side camera moves to 20 after the save, so the later check of 55 shows that applying
  // writes the saved value.
  manager->setSlider(UVCControlID::brightness, 20);
  manager->setSelectedCameraID(desk_->uniqueID());
  loop.runUntilIdle();
  manager->setSlider(UVCControlID::brightness, 30);
  presets->saveCameraPreset("Desk", *manager);
  ASSERT_NE(presets->selectedCameraPresetID(), preset.id);

  // Resets the look so that the later check shows apply restored the saved noir look.
  manager->setAdjustments(VideoAdjustments{});
  presets->apply(preset, *manager);
  loop.runUntilIdle();
  EXPECT_EQ(manager->selectedCameraID(), side_->uniqueID());
  EXPECT_EQ(manager->adjustments(), noir);
  EXPECT_EQ(slider(UVCControlID::brightness), 55) << "written to the preset's camera";
  EXPECT_EQ(presets->selectedCameraPresetID(), preset.id);
  EXPECT_EQ(presets->activeCameraPreset(*manager), preset.id);
  EXPECT_EQ(fileJson()["selectedCamera"], PresetJson::uuid(preset.id)) << "applying rewrites the file";

  // Switching back shows the desk camera still has its own brightness of 30.
  manager->setSelectedCameraID(desk_->uniqueID());
  loop.runUntilIdle();
  EXPECT_EQ(slider(UVCControlID::brightness), 30) << "the desk camera kept its own";
}

TEST_F(CameraPresetStoreTest, DeletingTheSelectedPresetClearsTheSelectionAndAnotherKeepsIt) {
  plugWebcam("Desk Cam", 0x14100000);
  start();
  auto presets = makeStore();
  presets->saveCameraPreset("Daylight", *manager);
  // Presets are told apart by id, so a repeated name gives two entries.
  presets->saveCameraPreset("Daylight", *manager);  // the same name twice: two presets, the second selected
  ASSERT_EQ(presets->cameraPresets().size(), 2u);
  const CameraPreset first = presets->cameraPresets()[0];
  const CameraPreset second = presets->cameraPresets()[1];

  // Deleting a preset that is not selected leaves the selection alone.
  presets->deletePreset(first);
  EXPECT_EQ(presets->selectedCameraPresetID(), second.id);
  EXPECT_EQ(fileJson()["camera"].size(), 1u);
  presets->deletePreset(second);
  EXPECT_TRUE(presets->cameraPresets().empty());
  EXPECT_EQ(presets->selectedCameraPresetID(), std::nullopt);
  EXPECT_EQ(presets->activeCameraPreset(*manager), std::nullopt);
  // With no presets left, the camera array is empty and the "selectedCamera" key is gone.
  EXPECT_TRUE(fileJson()["camera"].empty());
  EXPECT_FALSE(fileJson().contains("selectedCamera"));
}

TEST_F(CameraPresetStoreTest, ANewStoreLoadsTheCameraPresetsAndTheirSelectionFromTheFile) {
  plugWebcam("Desk Cam", 0x14100000);
  start();
  {
    auto presets = makeStore();
    presets->saveCameraPreset("A", *manager);
    presets->saveCameraPreset("B", *manager);
  }
  auto presets = makeStore();
  ASSERT_EQ(presets->cameraPresets().size(), 2u);
  EXPECT_EQ(presets->cameraPresets()[0].name, "A");
  EXPECT_EQ(presets->selectedCameraPresetID(), presets->cameraPresets()[1].id);
  // Saving camera presets creates no microphone presets.
  EXPECT_TRUE(presets->micPresets().empty());
}

TEST_F(CameraPresetStoreTest, AnUnpluggedPresetCameraLeavesTheCurrentOneToTakeTheLookAndControls) {
  VideoAdjustments noir;
  noir.saturation = 0;
  auto presets = makeStore();
  const CameraPreset preset = saveOnSideCamera(*presets, noir);
  // Unplugging leaves the desk camera selected; its brightness differs from 55, so the later check
  // shows a value written by apply.
  cameras->unplug(side_);
  loop.runUntilIdle();
  ASSERT_NE(slider(UVCControlID::brightness), 55);

  presets->apply(preset, *manager);
  loop.runUntilIdle();
  // The preset's camera is absent, so the selection stays on the desk camera, and that camera
  // takes the look and the controls.
  EXPECT_EQ(manager->selectedCameraID(), desk_->uniqueID());
  EXPECT_EQ(manager->adjustments(), noir);
  EXPECT_EQ(slider(UVCControlID::brightness), 55);  // written to the camera selected now
  EXPECT_EQ(presets->selectedCameraPresetID(), preset.id);
}

}  // namespace
}  // namespace orvella
