/*
 * Tests PresetStore against AudioInputManager on the simulated devices of AudioManagerTest. Each
 * test has its own temporary folder, so stores read and write a real preset file. Helpers build a
 * store on that folder, read the file back as text or JSON, add three microphones and look up a
 * device's id by name. The tests cover what a save records and writes, what apply writes back and
 * what it leaves alone, the active mark, deletion and its effect on the selection, reloading in a
 * new store, and a damaged file.
 */
#include "app/shell/PresetStore.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <filesystem>
#include <fstream>

#include "app/audio/AudioInputManagerTestFixture.h"
#include "app/audio/AudioPresets.h"
#include "app/shell/PresetJson.h"

namespace orvella {
namespace {
namespace fs = std::filesystem;

// The store against the audio manager on simulated devices, with its file in a folder of its own.
class MicPresetStoreTest : public AudioManagerTest {
 protected:
  void SetUp() override {
    AudioManagerTest::SetUp();
    // The folder name joins the process id and the test's name, so no two tests share a file. The
    // folder is removed first, so files left by an earlier run cannot be read.
    folder_ = fs::temp_directory_path() / ("orvella-presetstore-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
  }
  void TearDown() override {
    AudioManagerTest::TearDown();
    fs::remove_all(folder_);
  }

  std::unique_ptr<PresetStore> makeStore() {
    // The store uses the file at PresetFile::locationIn(folder_); file() below is where the tests
    // read and write it.
    return std::make_unique<PresetStore>(PresetFile(PresetFile::locationIn(folder_)));
  }
  fs::path file() const { return folder_ / "Orvella" / "presets.json"; }
  std::string fileText() const {
    std::ifstream in(file());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // A missing or unparsable file gives a default json::Value instead of an empty optional.
  json::Value fileJson() const { return json::parse(fileText()).value_or(json::Value()); }

  // Two microphones with a settable input volume and one without.
  void addMicrophones() {
    // The first two microphones get a SimulatedVolumeControl, so their gain is adjustable. "Fixed
    // Mic" has none, so gainAdjustable() is false while it is selected.
    addMic("Desk Mic", nullptr, {SimulatedVolumeControl{}});
    addMic("Headset", nullptr, {SimulatedVolumeControl{}});
    addMic("Fixed Mic");
    addSpeakers();
  }
  // Returns the simulated device's numeric id, or none when no device has that name.
  std::optional<quint32> deviceNamed(const std::string& name) const {
    for (const auto& d : manager->devices()) {
      if (d.name == name) return d.id;
    }
    return std::nullopt;
  }

  fs::path folder_;
};

TEST_F(MicPresetStoreTest, SavingRecordsTheWholeSetUpAndSelectsTheNewPreset) {
  addMicrophones();
  AudioInputManager& audio = launch();
  audio.setSelectedDeviceID(deviceNamed("Desk Mic"));
  audio.setGain(0.7f);
  audio.setEq(EQSettings{5, 2, 1, -1});
  audio.setCompressorEnabled(true);
  NoiseSettings noise;
  noise.gateEnabled = true;
  audio.setNoise(noise);
  audio.setMakeupGainDB(4.5f);

  // The store is created after the set-up, and construction must leave no file behind.
  auto presets = makeStore();
  EXPECT_FALSE(fs::exists(file()));  // creation never writes
  QSignalSpy listChanged(presets.get(), &PresetStore::micPresetsChanged);
  presets->saveMicPreset("Deep Booth", audio);

  ASSERT_EQ(presets->micPresets().size(), 1u);
  const MicPreset& saved = presets->micPresets()[0];
  EXPECT_EQ(saved.name, "Deep Booth");
  EXPECT_EQ(saved.gain, 0.7f);
  EXPECT_EQ(saved.eq, (EQSettings{5, 2, 1, -1}));
  EXPECT_TRUE(saved.compressorEnabled);
  EXPECT_EQ(saved.noise, noise);
  EXPECT_EQ(saved.makeupGainDB, 4.5f);
  // The simulated device's uid is its name followed by "_UID".
  EXPECT_EQ(saved.deviceUID, "Desk Mic_UID");
  EXPECT_EQ(presets->selectedMicPresetID(), saved.id);
  // A save assigns the new list once, so one list signal is emitted.
  EXPECT_EQ(listChanged.count(), 1);

  const json::Value doc = fileJson();
  EXPECT_EQ(doc["mic"][0]["name"], "Deep Booth");
  EXPECT_EQ(doc["selectedMic"], PresetJson::uuid(saved.id));
}

TEST_F(MicPresetStoreTest, WithoutAdjustableVolumeOrDeviceThePresetLeavesThoseOut) {
  addMicrophones();
  AudioInputManager& audio = launch();
  audio.setSelectedDeviceID(deviceNamed("Fixed Mic"));
  ASSERT_FALSE(audio.gainAdjustable());
  auto presets = makeStore();
  presets->saveMicPreset("Fixed", audio);
  EXPECT_FALSE(presets->micPresets()[0].gain.has_value());
  // Checks that the gain is absent both in memory and in the written file.
  EXPECT_FALSE(fileJson()["mic"][0].contains("gain"));

  // Clearing the device selection makes the next save leave deviceUID out.
  audio.setSelectedDeviceID(std::nullopt);
  presets->saveMicPreset("Nothing selected", audio);
  EXPECT_FALSE(presets->micPresets()[1].deviceUID.has_value());
  EXPECT_FALSE(fileJson()["mic"][1].contains("deviceUID"));
  // Presets of this program always carry their noise settings and makeup gain.
  EXPECT_TRUE(fileJson()["mic"][1].contains("noise"));
  EXPECT_TRUE(fileJson()["mic"][1].contains("makeupGainDB"));
}

TEST_F(MicPresetStoreTest, ApplyingWritesEveryPartBackAndSelectsThePreset) {
  addMicrophones();
  AudioInputManager& audio = launch();
  auto presets = makeStore();
  audio.setSelectedDeviceID(deviceNamed("Headset"));
  audio.setGain(0.25f);
  audio.setEq(VoicePreset::builtIn()[1].eq);
  audio.setCompressorEnabled(true);
  audio.setNoise(NoisePreset::builtIn()[2].settings);
  audio.setMakeupGainDB(3);
  presets->saveMicPreset("Headset booth", audio);
  const MicPreset preset = presets->micPresets()[0];

  // The headset's gain is changed after the save and the Desk Mic is set to 0.9. The 0.25 checked
  // after apply must therefore come from the preset.
  audio.setGain(0.6f);  // the headset's volume moves on after the save
  audio.setSelectedDeviceID(deviceNamed("Desk Mic"));
  audio.setGain(0.9f);
  audio.setEq(EQSettings{});
  audio.setCompressorEnabled(false);
  audio.setNoise(NoiseSettings{});
  audio.setMakeupGainDB(0);
  presets->deletePreset(MicPreset{});  // unrelated id: clears nothing, still rewrites the file
  EXPECT_EQ(presets->selectedMicPresetID(), preset.id);

  presets->apply(preset, audio);
  EXPECT_EQ(audio.selectedDevice()->name, "Headset");
  EXPECT_FLOAT_EQ(audio.gain(), 0.25f);  // written to the preset's device
  EXPECT_EQ(audio.eq(), VoicePreset::builtIn()[1].eq);
  EXPECT_TRUE(audio.compressorEnabled());
  EXPECT_EQ(audio.noise(), NoisePreset::builtIn()[2].settings);
  EXPECT_FLOAT_EQ(audio.makeupGainDB(), 3);
  EXPECT_EQ(presets->selectedMicPresetID(), preset.id);
  EXPECT_EQ(presets->activeMicPreset(audio), preset.id);
}

TEST_F(MicPresetStoreTest, AMissingDeviceOrMissingPartsLeaveTheCurrentSetUp) {
  addMicrophones();
  AudioInputManager& audio = launch();
  audio.setSelectedDeviceID(deviceNamed("Desk Mic"));
  audio.setGain(0.6f);
  NoiseSettings current;
  current.humFilterEnabled = true;
  audio.setNoise(current);
  audio.setMakeupGainDB(2);
  // As a file written elsewhere may hold it: an unplugged device, no gain, noise or makeup gain.
  fs::create_directories(folder_ / "Orvella");
  // Written by hand with no gain, noise or makeupGainDB, and with a deviceUID that no simulated
  // device has.
  std::ofstream(file()) << R"({"camera":[],"mic":[{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","name":"Sparse",)"
                           R"("eq":{"depth":1,"body":1,"presence":1,"air":1},"compressorEnabled":false,)"
                           R"("deviceUID":"Unplugged_UID"}]})";
  auto presets = makeStore();
  ASSERT_EQ(presets->micPresets().size(), 1u);
  const MicPreset sparse = presets->micPresets()[0];
  // Clears the settings key that a device switch stores. The later check shows that apply made no
  // switch.
  store->remove("lastAudioDeviceUID");
  presets->apply(sparse, audio);
  EXPECT_FALSE(store->contains("lastAudioDeviceUID"));
  EXPECT_EQ(audio.selectedDevice()->name, "Desk Mic");
  EXPECT_FLOAT_EQ(audio.gain(), 0.6f);
  EXPECT_EQ(audio.noise(), current);
  EXPECT_FLOAT_EQ(audio.makeupGainDB(), 2);
  // The equaliser is required, so it is the one part this preset changes.
  EXPECT_EQ(audio.eq(), (EQSettings{1, 1, 1, 1}));
  // Active only while the current noise settings equal the defaults.
  EXPECT_EQ(presets->activeMicPreset(audio), std::nullopt);
  audio.setNoise(NoiseSettings{});
  EXPECT_EQ(presets->activeMicPreset(audio), sparse.id);
}

TEST_F(MicPresetStoreTest, TheActiveMarkComparesEqualiserCompressorAndNoiseOnly) {
  addMicrophones();
  AudioInputManager& audio = launch();
  audio.setSelectedDeviceID(deviceNamed("Desk Mic"));
  auto presets = makeStore();
  audio.setEq(EQSettings{3, 1, 0, -2});
  presets->saveMicPreset("Warm", audio);
  const QUuid id = presets->micPresets()[0].id;
  ASSERT_EQ(presets->activeMicPreset(audio), id);

  // Gain, makeup gain and device change here, yet the preset stays active.
  audio.setGain(0.1f);
  audio.setMakeupGainDB(6);
  audio.setSelectedDeviceID(deviceNamed("Headset"));
  EXPECT_EQ(presets->activeMicPreset(audio), id);

  struct Edit {
    const char* what;
    std::function<void()> change, undo;
  } edits[] = {
      {"band", [&] { audio.setEq(EQSettings{3, 1, 0.5, -2}); }, [&] { audio.setEq(EQSettings{3, 1, 0, -2}); }},
      {"compressor", [&] { audio.setCompressorEnabled(true); }, [&] { audio.setCompressorEnabled(false); }},
      {"noise",
       [&] {
         NoiseSettings n = audio.noise();
         n.humFrequencyHz = 60;
         audio.setNoise(n);
       },
       [&] { audio.setNoise(NoiseSettings{}); }},
  };
  for (auto& edit : edits) {
    edit.change();
    EXPECT_EQ(presets->activeMicPreset(audio), std::nullopt) << edit.what;
    edit.undo();
    EXPECT_EQ(presets->activeMicPreset(audio), id) << edit.what;  // lights up again
  }
}

TEST_F(MicPresetStoreTest, DeletingTheSelectedPresetClearsTheSelectionAndAnotherKeepsIt) {
  addMicrophones();
  AudioInputManager& audio = launch();
  auto presets = makeStore();
  presets->saveMicPreset("Warm", audio);
  // Both saves use the same name, and the second one becomes the selection.
  presets->saveMicPreset("Warm", audio);  // the same name twice: two presets, the second active
  ASSERT_EQ(presets->micPresets().size(), 2u);
  const MicPreset first = presets->micPresets()[0];
  const MicPreset second = presets->micPresets()[1];
  EXPECT_EQ(presets->activeMicPreset(audio), second.id);

  // Deleting an unselected preset keeps the selection.
  presets->deletePreset(first);
  EXPECT_EQ(presets->selectedMicPresetID(), second.id);
  presets->deletePreset(second);
  EXPECT_TRUE(presets->micPresets().empty());
  EXPECT_EQ(presets->selectedMicPresetID(), std::nullopt);
  EXPECT_EQ(presets->activeMicPreset(audio), std::nullopt);
  // The file left after deleting both presets matches the encoded empty library byte for byte.
  EXPECT_EQ(fileText(), *PresetFile::encode(PresetLibrary{}));
}

TEST_F(MicPresetStoreTest, ApplyingTwiceChangesNoDeviceTheSecondTimeAndWritesBothTimes) {
  addMicrophones();
  AudioInputManager& audio = launch();
  audio.setSelectedDeviceID(deviceNamed("Headset"));
  auto presets = makeStore();
  presets->saveMicPreset("Headset", audio);
  const MicPreset preset = presets->micPresets()[0];
  audio.setSelectedDeviceID(deviceNamed("Desk Mic"));

  presets->apply(preset, audio);
  EXPECT_EQ(audio.selectedDevice()->name, "Headset");
  // Apply's device switch stored the Headset's uid under "lastAudioDeviceUID".
  EXPECT_EQ(store->stringForKey("lastAudioDeviceUID"), "Headset_UID");
  store->remove("lastAudioDeviceUID");  // a device switch would store it again
  // With the key and the file both removed, the second apply shows no device switch and still
  // writes the file.
  fs::remove(file());
  presets->apply(preset, audio);
  EXPECT_FALSE(store->contains("lastAudioDeviceUID"));
  EXPECT_TRUE(fs::exists(file()));
}

TEST_F(MicPresetStoreTest, ANewStoreLoadsTheListsAndSelectionsFromTheFile) {
  addMicrophones();
  AudioInputManager& audio = launch();
  {
    auto presets = makeStore();
    presets->saveMicPreset("A", audio);
    presets->saveMicPreset("B", audio);
  }
  auto presets = makeStore();
  ASSERT_EQ(presets->micPresets().size(), 2u);
  EXPECT_EQ(presets->micPresets()[0].name, "A");
  EXPECT_EQ(presets->selectedMicPresetID(), presets->micPresets()[1].id);
  EXPECT_TRUE(presets->cameraPresets().empty());
}

TEST_F(MicPresetStoreTest, ADamagedFileStartsAnEmptyStoreAndSurvivesBesideTheNextSave) {
  fs::create_directories(folder_ / "Orvella");
  // A root without "mic" fails to decode.
  std::ofstream(file()) << R"({"camera":[]})";
  addMicrophones();
  AudioInputManager& audio = launch();
  auto presets = makeStore();
  EXPECT_TRUE(presets->micPresets().empty());
  EXPECT_EQ(presets->selectedMicPresetID(), std::nullopt);
  presets->saveMicPreset("New", audio);
  // The file that failed to load is kept beside the new one, as presets.unreadable.json with its
  // text unchanged.
  std::ifstream kept(folder_ / "Orvella" / "presets.unreadable.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), std::istreambuf_iterator<char>()), R"({"camera":[]})");
  EXPECT_EQ(fileJson()["mic"][0]["name"], "New");
}

}  // namespace
}  // namespace orvella
