// The camera manager's state: start-up values, restoring and storing the settings, looks and the
// watermark.
#include "app/video/CameraManagerTestFixture.h"

#include "platform/json/Json.h"

namespace orvella {
namespace {

// An absent value reads as empty text, the same as empty data.
std::string text(const std::optional<Bytes>& data) { return data ? std::string(data->begin(), data->end()) : ""; }

TEST_F(CameraManagerTest, FirstLaunchTakesTheDefaultsAndRemembersTheFirstCamera) {
  auto a = plugWebcam("Desk Cam", 0x14100000);
  plugWebcam("Side Cam", 0x14200000);
  start();
  EXPECT_EQ(manager->outputResolution(), OutputResolution::hd1080);
  EXPECT_TRUE(manager->mirrorPreview());
  EXPECT_FALSE(manager->kestWatermarkOptIn());
  // The pipeline's watermark flag is set from the stored setting at start, before any frame has
  // gone through.
  EXPECT_FALSE(manager->pipeline().watermarkEnabled()) << "the watermark flag follows the setting before any frame";
  EXPECT_FALSE(manager->virtualCameraSendEnabled());
  EXPECT_FALSE(manager->pipeline().sendToVirtualCamera());
  EXPECT_EQ(manager->adjustments(), VideoAdjustments());
  EXPECT_FALSE(defaults.contains(CameraManager::kVideoAdjustmentsKey)) << "nothing to restore, nothing written";
  ASSERT_EQ(manager->cameras().size(), 2u);
  // Cameras are listed in the order they were plugged; the first becomes the selection and is
  // stored at once.
  EXPECT_EQ(manager->cameras()[0], (CameraInfo{a->uniqueID(), "Desk Cam"}));
  EXPECT_EQ(manager->selectedCameraID(), a->uniqueID());
  EXPECT_EQ(defaults.stringForKey(CameraManager::kLastCameraIDKey), a->uniqueID());
  EXPECT_TRUE(manager->hardwareControlAvailable());
  EXPECT_FALSE(running()) << "nothing is captured at launch";
  EXPECT_EQ(CameraManagerProbe::session(*manager).sessionPreset(), VideoCaptureSessionPreset::hd1920x1080);
  EXPECT_TRUE(logWith("video session").empty());
}

TEST_F(CameraManagerTest, EverySettingIsStoredWhenSetAndRestoredAtTheNextLaunch) {
  plugWebcam("Desk Cam", 0x14100000);
  auto b = plugWebcam("Side Cam", 0x14200000);
  start();
  VideoAdjustments look;
  look.temperature = 5200;
  look.backgroundStyle = BackgroundStyle::blur;
  look.backgroundAmount = 0.8;
  manager->setAdjustments(look);
  manager->setMirrorPreview(false);
  manager->setOutputResolution(OutputResolution::hd720);
  manager->setKestWatermarkOptIn(true);
  manager->setVirtualCameraSendEnabled(true);
  manager->setSelectedCameraID(b->uniqueID());
  // The selection switch finishes on the loop, so the loop runs before the stored keys are read.
  loop.runUntilIdle();
  EXPECT_EQ(defaults.stringForKey(CameraManager::kOutputResolutionKey), "hd720");
  EXPECT_EQ(defaults.boolForKey(CameraManager::kMirrorPreviewKey), false);

  // Destroying the manager and starting again with the same defaults store stands for the next
  // launch.
  manager.reset();
  start();
  EXPECT_EQ(manager->adjustments(), look);
  EXPECT_EQ(manager->pipeline().adjustments(), look);
  EXPECT_FALSE(manager->mirrorPreview());
  EXPECT_EQ(manager->outputResolution(), OutputResolution::hd720);
  // The restored resolution also sets the capture session's preset: hd720 gives 1280x720.
  EXPECT_EQ(CameraManagerProbe::session(*manager).sessionPreset(), VideoCaptureSessionPreset::hd1280x720);
  EXPECT_TRUE(manager->kestWatermarkOptIn());
  EXPECT_TRUE(manager->pipeline().watermarkEnabled());
  EXPECT_TRUE(manager->virtualCameraSendEnabled());
  EXPECT_TRUE(manager->pipeline().sendToVirtualCamera());
  EXPECT_EQ(manager->selectedCameraID(), b->uniqueID());

  // Switching these off takes effect on the pipeline at once, and the new value is stored.
  manager->setKestWatermarkOptIn(false);
  EXPECT_FALSE(manager->pipeline().watermarkEnabled()) << "from the next frame";
  manager->setVirtualCameraSendEnabled(false);
  EXPECT_FALSE(manager->pipeline().sendToVirtualCamera());
  EXPECT_FALSE(defaults.boolForKey(CameraManager::kVirtualCameraSendEnabledKey));
}

TEST_F(CameraManagerTest, StoredValuesThatCannotBeUsedGiveTheDefaults) {
  struct Case {
    std::optional<DefaultsStore::Value> resolution;
    OutputResolution expected;
  } resolutions[] = {
      {std::nullopt, OutputResolution::hd1080},
      {DefaultsStore::Value(std::string("hd720")), OutputResolution::hd720},
      {DefaultsStore::Value(std::string("uhd4k")), OutputResolution::uhd4k},
      {DefaultsStore::Value(std::string("UHD4K")), OutputResolution::hd1080},
      {DefaultsStore::Value(std::string("8k")), OutputResolution::hd1080},
      {DefaultsStore::Value(std::int64_t{2}), OutputResolution::hd1080},
  };
  // Each case sets or removes the key, then starts a fresh manager and resets it, so no case sees
  // an earlier one's state. Only an exact known name is used: wrong case, an unknown name, an
  // integer or no value all give hd1080.
  for (const auto& c : resolutions) {
    c.resolution ? defaults.set(CameraManager::kOutputResolutionKey, *c.resolution)
                 : defaults.remove(CameraManager::kOutputResolutionKey);
    start();
    EXPECT_EQ(manager->outputResolution(), c.expected);
    manager.reset();
  }

  struct MirrorCase {
    DefaultsStore::Value stored;
    bool expected;
  } mirrors[] = {{DefaultsStore::Value(false), false},
                 {DefaultsStore::Value(std::int64_t{0}), true},
                 {DefaultsStore::Value(std::string("false")), true}};
  // Only a stored bool counts: integer 0 and the string "false" both fall back to the default,
  // mirrored.
  for (const auto& c : mirrors) {
    defaults.set(CameraManager::kMirrorPreviewKey, c.stored);
    start();
    EXPECT_EQ(manager->mirrorPreview(), c.expected);
    manager.reset();
  }

  // Adjustments with one key restore that value and are written back whole; data that does not
  // decode stays where it is.
  const std::string partial = R"({"temperature": 5000})";
  defaults.setData(CameraManager::kVideoAdjustmentsKey, Bytes(partial.begin(), partial.end()));
  start();
  VideoAdjustments expected;
  expected.temperature = 5000;
  EXPECT_EQ(manager->adjustments(), expected);
  auto rewritten = json::parse(text(defaults.dataForKey(CameraManager::kVideoAdjustmentsKey)));
  ASSERT_TRUE(rewritten);
  // The one-key object is written back whole, so the stored JSON now has 16 keys.
  EXPECT_EQ(rewritten->size(), 16u);
  manager.reset();
  // A wrong-case enum name and text that is not JSON both fail to decode: the defaults are used,
  // and the stored bytes stay exactly as they were.
  for (const std::string& bad : {std::string(R"({"backgroundStyle": "Blur"})"), std::string("not json")}) {
    defaults.setData(CameraManager::kVideoAdjustmentsKey, Bytes(bad.begin(), bad.end()));
    start();
    EXPECT_EQ(manager->adjustments(), VideoAdjustments());
    EXPECT_EQ(text(defaults.dataForKey(CameraManager::kVideoAdjustmentsKey)), bad);
    manager.reset();
  }
}

TEST_F(CameraManagerTest, LooksReplaceTheLookValuesAndKeepTheBackground) {
  start();
  EXPECT_EQ(manager->currentLookPresetName(), "Neutral");
  VideoAdjustments blurred;
  blurred.backgroundStyle = BackgroundStyle::blur;
  blurred.backgroundAmount = 0.8;
  manager->setAdjustments(blurred);
  // The preset's name is matched on look values only, so a background change keeps "Neutral".
  EXPECT_EQ(manager->currentLookPresetName(), "Neutral") << "background values take no part";

  // Noir is the last built-in preset; the ASSERT guards that order.
  const LookPreset& noir = LookPreset::builtIn().back();
  ASSERT_EQ(noir.name, "Noir");
  manager->applyLookPreset(noir);
  EXPECT_EQ(manager->adjustments().backgroundStyle, BackgroundStyle::blur);
  EXPECT_EQ(manager->adjustments().backgroundAmount, 0.8);
  EXPECT_EQ(manager->adjustments().saturation, 0);
  EXPECT_EQ(manager->pipeline().adjustments(), manager->adjustments());
  EXPECT_EQ(manager->currentLookPresetName(), "Noir");
  // The stored data decodes to exactly the manager's current adjustments.
  EXPECT_EQ(json::decode<VideoAdjustments>(text(defaults.dataForKey(CameraManager::kVideoAdjustmentsKey))),
            manager->adjustments());

  VideoAdjustments nudged = manager->adjustments();
  // A tint change of 0.0001 is enough to leave every preset, because the matching is exact.
  nudged.tint = 0.0001;
  manager->setAdjustments(nudged);
  EXPECT_EQ(manager->currentLookPresetName(), std::nullopt);
}

TEST_F(CameraManagerTest, ReactionsRunOnEverySetExceptAnUnchangedSelection) {
  auto a = plugWebcam("Desk Cam", 0x14100000);
  start();
  int adjustmentSignals = 0, selectionSignals = 0, changes = 0;
  QObject::connect(manager.get(), &CameraManager::adjustmentsChanged, [&] { ++adjustmentSignals; });
  QObject::connect(manager.get(), &CameraManager::selectedCameraIDChanged, [&] { ++selectionSignals; });
  QObject::connect(manager.get(), &CameraManager::changed, [&] { ++changes; });

  // The stored key is removed first, so the check below shows that an unchanged set still signals
  // and writes the key.
  defaults.remove(CameraManager::kVideoAdjustmentsKey);
  manager->setAdjustments(manager->adjustments());
  EXPECT_EQ(adjustmentSignals, 1);
  EXPECT_TRUE(defaults.contains(CameraManager::kVideoAdjustmentsKey)) << "stored although unchanged";

  auto usb = cameras->usbCamera(a);
  // Requests are cleared, then the same camera is selected again: no signal, no change and no USB
  // traffic should follow.
  usb->clearRequests();
  changes = 0;
  manager->setSelectedCameraID(a->uniqueID());
  EXPECT_EQ(selectionSignals, 0);
  EXPECT_EQ(changes, 0);
  EXPECT_TRUE(usb->requests().empty()) << "the same camera is not connected again";

  // Clearing the selection removes the remembered ID and the hardware controls.
  manager->setSelectedCameraID(std::nullopt);
  EXPECT_EQ(selectionSignals, 1);
  EXPECT_FALSE(defaults.contains(CameraManager::kLastCameraIDKey));
  EXPECT_FALSE(manager->hardwareControlAvailable());
  EXPECT_TRUE(manager->sliders().empty());
}

TEST_F(CameraManagerTest, ALaunchWithARememberedCameraConnectsItTwice) {
  auto a = plugWebcam("Desk Cam", 0x14100000);
  defaults.setString(CameraManager::kLastCameraIDKey, a->uniqueID());
  start();
  int probes = 0;
  for (const auto& r : cameras->usbCamera(a)->requests()) {
    // GET_MIN of brightness (processing unit, selector 2) opens every probe.
    if (r.bRequest == usb::uvc::kGetMin && (r.wValue >> 8) == 0x02 && (r.wIndex >> 8) == 2) ++probes;
  }
  // Two probes are counted at launch, matching the test's name, which says the remembered camera
  // is connected twice; nothing is captured even so.
  EXPECT_EQ(probes, 2);
  EXPECT_EQ(manager->sliders().size(), 13u);
  EXPECT_FALSE(running());
}

}  // namespace
}  // namespace orvella
