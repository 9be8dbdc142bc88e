#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <string>

#include "app/shell/PresetFile.h"

namespace orvella {
namespace {
namespace fs = std::filesystem;

class PresetFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("orvella-presetfile-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path folder() const { return root_ / "Orvella"; }
  fs::path file() const { return folder() / "presets.json"; }
  PresetFile makeFile() const { return PresetFile(PresetFile::locationIn(root_)); }

  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void put(const std::string& text) const {
    fs::create_directories(folder());
    std::ofstream(file(), std::ios::binary) << text;
  }
  std::set<std::string> folderEntries() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder())) names.insert(e.path().filename().string());
    return names;
  }

  static PresetLibrary oneMicPreset(const char* name) {
    MicPreset p;
    p.id = QUuid::createUuid();
    p.name = name;
    p.noise = NoiseSettings{};
    p.makeupGainDB = 0;
    PresetLibrary library;
    library.mic = {p};
    library.selectedMic = p.id;
    return library;
  }

  fs::path root_;
};

TEST_F(PresetFileTest, WithNoFileLoadsNothingAndTheFirstWriteCreatesFolderAndFile) {
  PresetFile presets = makeFile();
  EXPECT_FALSE(presets.load().has_value());
  EXPECT_TRUE(fs::is_directory(folder()));  // computing the location makes the folder
  EXPECT_FALSE(fs::exists(file()));

  ASSERT_TRUE(presets.write(oneMicPreset("Deep Booth")));
  EXPECT_EQ(folderEntries(), std::set<std::string>{"presets.json"});  // no temporary left behind
  auto again = makeFile().load();
  ASSERT_TRUE(again.has_value());
  ASSERT_EQ(again->mic.size(), 1u);
  EXPECT_EQ(again->mic[0].name, "Deep Booth");
}

TEST_F(PresetFileTest, RewritesTheWholeDocumentEachTime) {
  PresetFile presets = makeFile();
  ASSERT_TRUE(presets.write(oneMicPreset("First")));
  PresetLibrary second = oneMicPreset("Second");
  ASSERT_TRUE(presets.write(second));
  auto loaded = makeFile().load();
  ASSERT_TRUE(loaded.has_value());
  ASSERT_EQ(loaded->mic.size(), 1u);
  EXPECT_EQ(loaded->mic[0].name, "Second");
  EXPECT_EQ(read(file()), *PresetFile::encode(second));
}

TEST_F(PresetFileTest, AnEncodingFailureLeavesThePreviousFileAsItWas) {
  PresetFile presets = makeFile();
  ASSERT_TRUE(presets.write(oneMicPreset("Kept")));
  const std::string before = read(file());
  PresetLibrary bad = oneMicPreset("Bad");
  bad.mic[0].eq.depth = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(presets.write(bad));
  EXPECT_EQ(read(file()), before);
}

TEST_F(PresetFileTest, AWriteIntoAnUnusableFolderFailsQuietly) {
  // "Orvella" is a plain file, so the folder cannot be made and nothing can be written.
  std::ofstream(folder()) << "not a folder";
  PresetFile presets = makeFile();
  EXPECT_FALSE(presets.load().has_value());
  EXPECT_FALSE(presets.write(oneMicPreset("Lost")));
  EXPECT_EQ(read(folder()), "not a folder");
}

TEST_F(PresetFileTest, AnUndecodableFileIsMovedAsideBeforeTheFirstWriteReplacesIt) {
  // A camera list but no "mic" key: the whole file is unreadable.
  const std::string damaged = R"({"camera":[{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","name":"Hand-made",)"
                              R"("uvcControls":{},"adjustments":{}}]})";
  put(damaged);
  PresetFile presets = makeFile();
  EXPECT_FALSE(presets.load().has_value());
  EXPECT_EQ(read(file()), damaged);  // loading leaves it untouched

  ASSERT_TRUE(presets.write(oneMicPreset("New")));
  EXPECT_EQ(read(folder() / "presets.unreadable.json"), damaged);
  auto loaded = makeFile().load();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_TRUE(loaded->camera.empty());
  EXPECT_EQ(loaded->mic[0].name, "New");

  // Later writes replace the new file only; the kept copy stays.
  ASSERT_TRUE(presets.write(oneMicPreset("Newer")));
  EXPECT_EQ(folderEntries(), (std::set<std::string>{"presets.json", "presets.unreadable.json"}));
  EXPECT_EQ(read(folder() / "presets.unreadable.json"), damaged);
}

TEST_F(PresetFileTest, AnEarlierKeptCopyIsNotOverwritten) {
  put("first damage");
  {
    PresetFile presets = makeFile();
    presets.load();
    ASSERT_TRUE(presets.write(oneMicPreset("A")));
  }
  put("second damage");
  PresetFile presets = makeFile();
  EXPECT_FALSE(presets.load().has_value());
  ASSERT_TRUE(presets.write(oneMicPreset("B")));
  EXPECT_EQ(read(folder() / "presets.unreadable.json"), "first damage");
  EXPECT_EQ(read(folder() / "presets.unreadable-2.json"), "second damage");
}

TEST_F(PresetFileTest, AReadableFileIsReplacedWithoutACopy) {
  PresetFile first = makeFile();
  ASSERT_TRUE(first.write(oneMicPreset("A")));
  PresetFile presets = makeFile();
  ASSERT_TRUE(presets.load().has_value());
  ASSERT_TRUE(presets.write(oneMicPreset("B")));
  EXPECT_EQ(folderEntries(), std::set<std::string>{"presets.json"});
}

TEST(PresetFileLocation, FollowsTheDataHomeOfTheXDGRules) {
  const fs::path base = fs::temp_directory_path() / ("orvella-xdg-" + std::to_string(::getpid()));
  fs::remove_all(base);
  const char* oldData = std::getenv("XDG_DATA_HOME");
  const std::string savedData = oldData ? oldData : "";
  const char* oldHome = std::getenv("HOME");
  const std::string savedHome = oldHome ? oldHome : "";

  ::setenv("XDG_DATA_HOME", (base / "data").c_str(), 1);
  EXPECT_EQ(PresetFile::standardLocation(), base / "data" / "Orvella" / "presets.json");
  EXPECT_TRUE(fs::is_directory(base / "data" / "Orvella"));

  ::setenv("HOME", (base / "home").c_str(), 1);
  for (const char* ignored : {"", "relative/data"}) {
    ::setenv("XDG_DATA_HOME", ignored, 1);
    EXPECT_EQ(PresetFile::standardLocation(), base / "home" / ".local" / "share" / "Orvella" / "presets.json");
  }

  if (oldData) ::setenv("XDG_DATA_HOME", savedData.c_str(), 1); else ::unsetenv("XDG_DATA_HOME");
  if (oldHome) ::setenv("HOME", savedHome.c_str(), 1); else ::unsetenv("HOME");
  fs::remove_all(base);
  fs::remove_all(fs::current_path() / "relative");
}

}  // namespace
}  // namespace orvella
