/*
 * Exercises PresetFile against a real per-test folder under the system temp directory. Each test
 * builds PresetFile objects through locationIn(root_), plants text with put(), and checks the
 * folder byte for byte. Reloads use a fresh PresetFile, so what is checked is the file on disk and
 * not state held by the writer. Failures come from hostile contents, a folder shape that cannot
 * hold the file, a WriteCalls table whose fsync fails, and, when one can be mounted, a genuinely
 * full small disk.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <string>

#include <unistd.h>

#include "app/shell/PresetFile.h"
#include "platform/testing/TinyDisk.h"

namespace orvella {
namespace {
namespace fs = std::filesystem;

class PresetFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name make the folder unique per test and per run. remove_all
    // first clears anything a crashed earlier run left behind.
    root_ = fs::temp_directory_path() / ("orvella-presetfile-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path folder() const { return root_ / "Orvella"; }
  fs::path file() const { return folder() / "presets.json"; }
  // Every PresetFile made here resolves to root_/Orvella/presets.json, the same paths that
  // folder() and file() return.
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

  // One default microphone preset under a fresh UUID, also set as the selected one. Each call
  // yields a different id.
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
  // The file holds exactly encode()'s output, so the sorted, indented text is the on-disk format
  // byte for byte.
  EXPECT_EQ(read(file()), *PresetFile::encode(second));
}

TEST_F(PresetFileTest, AnEncodingFailureLeavesThePreviousFileAsItWas) {
  PresetFile presets = makeFile();
  ASSERT_TRUE(presets.write(oneMicPreset("Kept")));
  const std::string before = read(file());
  PresetLibrary bad = oneMicPreset("Bad");
  // An infinite value cannot be written as JSON, so encode() fails before the file is touched and
  // write() returns false.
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
  // The blocking file is left as it was by both load and write.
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
  // The damaged text now sits under the keep-aside name with its bytes unchanged, and the new
  // document has taken its place.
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
  // The first keep-aside already holds presets.unreadable.json, so this second damage must land
  // under the numbered name checked below. It is met by a new object whose own load sets its flag.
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
  // A successful load leaves the flag clear, so this write replaces the file without any
  // keep-aside copy.
  ASSERT_TRUE(presets.write(oneMicPreset("B")));
  EXPECT_EQ(folderEntries(), std::set<std::string>{"presets.json"});
}

// Files that cannot be presets: loading survives each, reads nothing, and the first write keeps
// the file aside before it puts the store's lists in its place.
TEST_F(PresetFileTest, HostileFilesLoadAsNothingAndAreKeptAsideBeforeTheFirstWrite) {
  // Sixty thousand nested arrays, deeper than the JSON layer accepts. The same text is used at the
  // top level and inside a preset's adjustments.
  const std::string deep = std::string(60000, '[') + std::string(60000, ']');
  const std::string preset = R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","name":"Booth","uvcControls":{},"adjustments":{}})";
  // Each case breaks one rule. The size case wraps kMaxFileBytes (4 << 20 = 4,194,304) filler
  // bytes in more text, so the file exceeds the read limit. The gain 1e39 is above the largest
  // float, about 3.4e38. 1e400 does not fit a double at all.
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"deep nesting", R"({"camera":)" + deep + R"(,"mic":[]})"},
      {"deep nesting inside a preset's adjustments",
       R"({"camera":[{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","name":"x","uvcControls":{},"adjustments":{"temperature":)" +
           deep + R"(}}],"mic":[]})"},
      {"over the size limit", R"({"camera":[],"mic":[],"junk":")" + std::string(PresetFile::kMaxFileBytes, 'j') + R"("})"},
      {"invalid UTF-8", "{\"camera\":[{\"id\":\"6F9619FF-8B86-D011-B42D-00C04FC964FF\",\"name\":\"\xc3\x28\","
                        "\"uvcControls\":{},\"adjustments\":{}}],\"mic\":[]}"},
      {"a NaN token", R"({"camera":[],"mic":[{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","name":"m","eq":{"depth":NaN,"body":0,"presence":0,"air":0},"compressorEnabled":false}]})"},
      {"an Infinity token", R"({"camera":[],"mic":[],"selectedMic":Infinity})"},
      {"a wrong type", R"({"camera":{},"mic":[]})"},
      {"a control value beyond a 64-bit integer", R"({"camera":[{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","name":"c","uvcControls":{"zoomAbsolute":18446744073709551615},"adjustments":{}}],"mic":[]})"},
      {"a gain beyond a float", R"({"camera":[],"mic":[{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","name":"m","gain":1e39,"eq":{"depth":0,"body":0,"presence":0,"air":0},"compressorEnabled":false}]})"},
      {"a number beyond a double", R"({"camera":[)" + preset + R"(],"mic":[],"x":1e400})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clearing the folder for each case keeps presets.unreadable.json free, so every case expects
    // the unnumbered keep-aside name.
    fs::remove_all(folder());
    put(c.text);
    PresetFile presets = makeFile();
    EXPECT_FALSE(presets.load().has_value());
    // The write must succeed although the load failed, because moving the damaged file aside
    // clears the way.
    ASSERT_TRUE(presets.write(oneMicPreset("New")));
    EXPECT_EQ(read(folder() / "presets.unreadable.json"), c.text);
    auto loaded = makeFile().load();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->mic.at(0).name, "New");
  }
}

TEST_F(PresetFileTest, AFolderInPlaceOfTheFileLoadsAsNothingAndIsMovedAsideWhole) {
  // A directory with a child stands where the file should be; it loads as unreadable, not as
  // missing.
  fs::create_directories(file() / "kept");
  PresetFile presets = makeFile();
  EXPECT_FALSE(presets.load().has_value());
  ASSERT_TRUE(presets.write(oneMicPreset("New")));
  // The whole directory, child included, is renamed to the keep-aside name rather than deleted.
  EXPECT_TRUE(fs::is_directory(folder() / "presets.unreadable.json" / "kept"));
  EXPECT_EQ(makeFile().load()->mic.at(0).name, "New");
}

// Fails the flush to disk: where a full disk or a failing device shows.
int failingFsync(int) {
  // Returning -1 with errno ENOSPC is how fsync reports a full disk.
  errno = ENOSPC;
  return -1;
}

TEST_F(PresetFileTest, AWriteThatFailsAtAnyStepReportsFailureAndLeavesThePreviousFile) {
  ASSERT_TRUE(makeFile().write(oneMicPreset("Kept")));
  const std::string before = read(file());
  files::WriteCalls calls = files::WriteCalls::system();
  // Only fsync is swapped; every other entry in the table stays the real system call.
  calls.fsync = &failingFsync;
  PresetFile presets(PresetFile::locationIn(root_), calls);
  ASSERT_TRUE(presets.load().has_value());
  EXPECT_FALSE(presets.write(oneMicPreset("Lost")));
  EXPECT_EQ(read(file()), before);
  // The failed write leaves no temporary file behind.
  EXPECT_EQ(folderEntries(), std::set<std::string>{"presets.json"});
}

TEST_F(PresetFileTest, SavingOnAFullDiskReportsFailureAndKeepsEveryPreset) {
  const testing::TinyDisk tiny(root_ / "tiny");
  // When no small disk can be mounted, the test skips and reports why; the failing-fsync test
  // covers the same failure.
  if (!tiny.mounted()) GTEST_SKIP() << tiny.why() << "; the write seam covers the failure";
  const fs::path& disk = tiny.path();
  auto library = [](int count) {
    PresetLibrary l;
    // Each name carries 2,000 filler characters so that a few presets take real space. The
    // assertions below require three presets to fit on the tiny disk and five not to.
    for (int i = 0; i < count; ++i) l.mic.push_back(oneMicPreset(("Preset " + std::to_string(i) + std::string(2000, 'x')).c_str()).mic[0]);
    return l;
  };
  PresetFile presets(PresetFile::locationIn(disk));
  ASSERT_TRUE(presets.write(library(3)));
  const std::string three = read(disk / "Orvella" / "presets.json");
  EXPECT_FALSE(presets.write(library(5)));
  // Running out of space mid-write leaves the three-preset file byte for byte.
  EXPECT_EQ(read(disk / "Orvella" / "presets.json"), three);
  auto loaded = PresetFile(PresetFile::locationIn(disk)).load();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->mic.size(), 3u);
}

TEST(PresetFileLocation, FollowsTheDataHomeOfTheXDGRules) {
  const fs::path base = fs::temp_directory_path() / ("orvella-xdg-" + std::to_string(::getpid()));
  fs::remove_all(base);
  const char* oldData = std::getenv("XDG_DATA_HOME");
  const std::string savedData = oldData ? oldData : "";
  const char* oldHome = std::getenv("HOME");
  // Both variables are copied before being overwritten so they can be restored for later tests in
  // the same process.
  const std::string savedHome = oldHome ? oldHome : "";

  ::setenv("XDG_DATA_HOME", (base / "data").c_str(), 1);
  EXPECT_EQ(PresetFile::standardLocation(), base / "data" / "Orvella" / "presets.json");
  EXPECT_TRUE(fs::is_directory(base / "data" / "Orvella"));

  ::setenv("HOME", (base / "home").c_str(), 1);
  // An empty and a relative XDG_DATA_HOME must both be ignored, falling back to
  // $HOME/.local/share.
  for (const char* ignored : {"", "relative/data"}) {
    ::setenv("XDG_DATA_HOME", ignored, 1);
    EXPECT_EQ(PresetFile::standardLocation(), base / "home" / ".local" / "share" / "Orvella" / "presets.json");
  }

  if (oldData) ::setenv("XDG_DATA_HOME", savedData.c_str(), 1); else ::unsetenv("XDG_DATA_HOME");
  if (oldHome) ::setenv("HOME", savedHome.c_str(), 1); else ::unsetenv("HOME");
  fs::remove_all(base);
  // Removes any "relative" folder under the working directory, in case the relative value had been
  // used as a path.
  fs::remove_all(fs::current_path() / "relative");
}

}  // namespace
}  // namespace orvella
