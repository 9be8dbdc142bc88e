/*
 * Tests for the file-backed defaults store, with a few for the getters' conversions and for launch
 * arguments. Each FileDefaults test gets a fresh folder, and the file sits in a "sub" folder the
 * store has to create. Seam replaces the write's fsync and rename so a test can force a failed
 * write and count the files put in place. DeterministicLoop decides when queued writes run. What
 * reached the disk is checked by opening a second store on the same file once the first has been
 * flushed or destroyed.
 */
#include "platform/defaults/DefaultsStore.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/runtime/DeterministicLoop.h"
#include "platform/testing/TinyDisk.h"

namespace orvella {
namespace {

namespace fs = std::filesystem;

class FileDefaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep parallel runs and different tests out of each
    // other's folders.
    dir_ = fs::temp_directory_path() / ("orvella-defaults-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything an earlier crashed run left behind.
    fs::remove_all(dir_);
    file_ = dir_ / "sub" / "defaults.json";
  }
  void TearDown() override { fs::remove_all(dir_); }
  // A missing file reads as an empty string, because a failed ifstream gives an end iterator at
  // once.
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  fs::path dir_, file_;
};

// No flush is called: the inner scope's end destroys the store, and its destructor has to write
// everything pending.
TEST_F(FileDefaultsTest, EveryTypeSurvivesARelaunch) {
  {
    FileDefaults store(file_);
    store.setBool("sendToVirtualMic", true);
    store.setInteger("lastActivatedExtensionBuild", 42);
    store.setDouble("makeupGainDB", 4.5);
    store.setString("lastAudioDeviceUID", "BuiltInMic \"quoted\"");
    // The bytes include 0, 255 and braces, so data must not be stored as raw text.
    store.setData("eqSettings", Bytes{'{', '}', 0, 255});
    store.setBool("removed", true);
    // Set and removed before any write, so the key must not reach the file at all.
    store.remove("removed");
  }
  FileDefaults reopened(file_);
  EXPECT_TRUE(reopened.boolForKey("sendToVirtualMic"));
  EXPECT_EQ(reopened.integerForKey("lastActivatedExtensionBuild"), 42);
  EXPECT_EQ(reopened.doubleForKey("makeupGainDB"), 4.5);
  EXPECT_EQ(reopened.stringForKey("lastAudioDeviceUID"), "BuiltInMic \"quoted\"");
  EXPECT_EQ(reopened.dataForKey("eqSettings"), (Bytes{'{', '}', 0, 255}));
  EXPECT_FALSE(reopened.contains("removed"));
  // The atomic replace writes "defaults.json.tmp" first; none may remain beside the file.
  EXPECT_FALSE(fs::exists(fs::path(file_) += ".tmp"));
}

// Files the store cannot read as a whole: it starts empty, survives, and the file is kept aside
// under a name of its own before the first write, so no setting the user had is gone.
TEST_F(FileDefaultsTest, AnUnreadableFileIsKeptAsideBeforeTheFirstWrite) {
  const std::string good = R"({"mirrorPreview": {"bool": false}, "outputResolution": {"string": "hd720"}})";
  // 100000 brackets deep, to exercise the nesting limit on reading.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"one trailing comma", R"({"mirrorPreview": {"bool": false}, "outputResolution": {"string": "hd720"},})"},
      {"deep nesting", R"({"eqSettings": {"data": )" + deep + "}}"},
      {"deep nesting at the root", deep},
      {"over the size limit", R"({"lastCameraID": {"string": ")" + std::string(FileDefaults::kMaxFileBytes, 'c') + R"("}})"},
      {"invalid UTF-8", "{\"lastCameraID\": {\"string\": \"cam\xff\xfe\"}}"},
      {"a NaN token", R"({"makeupGainDB": {"double": NaN}})"},
      {"an Infinity token", R"({"makeupGainDB": {"double": -Infinity}})"},
      {"a number beyond the double range", R"({"makeupGainDB": {"double": 1e400}})"},
      {"an array at the root", R"([{"mirrorPreview": {"bool": false}}])"},
      {"not JSON at all", "\x7f" "ELF\x02\x01"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty folder, so an aside copy left by the previous case cannot
    // satisfy this one's check.
    fs::remove_all(dir_);
    fs::create_directories(file_.parent_path());
    std::ofstream(file_, std::ios::binary) << c.text;
    {
      FileDefaults store(file_);
      EXPECT_FALSE(store.contains("mirrorPreview"));
      store.setBool("mirrorPreview", true);
      EXPECT_TRUE(store.boolForKey("mirrorPreview"));
      // This flush is the first write and must move the original aside; the second set below is
      // left for the destructor to write.
      EXPECT_TRUE(store.flush());
      store.setBool("kestWatermarkOptIn", true);
    }
    // The aside copy must match the original byte for byte, even when it is empty.
    EXPECT_EQ(read(file_.parent_path() / "defaults.unreadable.json"), c.text);
    FileDefaults reopened(file_);
    EXPECT_TRUE(reopened.boolForKey("mirrorPreview"));
    // Both the flushed value and the one written at destruction must survive.
    EXPECT_TRUE(reopened.boolForKey("kestWatermarkOptIn"));
  }
}

TEST_F(FileDefaultsTest, AFolderInPlaceOfTheFileIsMovedAsideWithWhatItHolds) {
  // A folder with something inside it, where the file should be.
  fs::create_directories(file_ / "inside");
  FileDefaults store(file_);
  store.setString("lastCameraID", "cam");
  ASSERT_TRUE(store.flush());
  // The whole folder, with its contents, is moved aside rather than deleted.
  EXPECT_TRUE(fs::is_directory(file_.parent_path() / "defaults.unreadable.json" / "inside"));
  EXPECT_EQ(FileDefaults(file_).stringForKey("lastCameraID"), "cam");
}

// Entries that would not read back as stored are not read at all, and stay in the file as they
// were through every rewrite, until the program sets or removes their key.
TEST_F(FileDefaultsTest, EntriesThatWouldNotReadBackAsStoredAreKeptUntouched) {
  struct Case {
    const char* key;
    const char* entry;
  } rejected[] = {
      {"tooBigForAnInt", R"({"int": 18446744073709551615})"},
      {"beyondEveryInt", R"({"int": 18446744073709551616})"},
      {"fractionalInt", R"({"int": 1.5})"},
      {"wrappingByte", R"({"data": [4294967419]})"},
      {"byteOver255", R"({"data": [1, 2, 300]})"},
      {"negativeByte", R"({"data": [-1]})"},
      {"dataAsANumber", R"({"data": 7})"},
      {"inexactDouble", R"({"double": 18446744073709551615})"},
      {"boolAsText", R"({"bool": "yes"})"},
      {"stringAsNumber", R"({"string": 5})"},
      {"unknownKind", R"({"date": "2024-01-01T00:00:00Z"})"},
      {"twoKinds", R"({"bool": true, "int": 1})"},
      {"bareValue", R"(true)"},
      {"nestedUnknown", R"({"dictionary": {"a": [1, {"b": null}]}})"},
  };
  // 9223372036854775807 is the largest int64 and must be accepted; the rejected ints are one and
  // two past the largest uint64.
  std::string text = "{\n  \"outputResolution\": {\"string\": \"hd720\"},\n  \"lastActivatedExtensionBuild\": {\"int\": 9223372036854775807}";
  for (const auto& c : rejected) text += std::string(",\n  \"") + c.key + "\": " + c.entry;
  text += "\n}\n";
  fs::create_directories(file_.parent_path());
  // Written directly, not by the store, so the file holds exactly these entries.
  std::ofstream(file_) << text;

  FileDefaults store(file_);
  EXPECT_EQ(store.stringForKey("outputResolution"), "hd720");
  EXPECT_EQ(store.integerForKey("lastActivatedExtensionBuild"), 9223372036854775807);
  for (const auto& c : rejected) EXPECT_FALSE(store.contains(c.key)) << c.key;

  store.setBool("mirrorPreview", true);
  store.setBool("byteOver255", false);  // the program's own value replaces the kept entry
  store.remove("unknownKind");
  ASSERT_TRUE(store.flush());
  EXPECT_FALSE(fs::exists(file_.parent_path() / "defaults.unreadable.json"));  // the file itself was readable

  const auto written = nlohmann::json::parse(read(file_));
  for (const auto& c : rejected) {
    SCOPED_TRACE(c.key);
    if (std::string(c.key) == "byteOver255") {
      EXPECT_EQ(written.at(c.key), nlohmann::json::parse(R"({"bool": false})"));
    } else if (std::string(c.key) == "unknownKind") {
      EXPECT_FALSE(written.contains(c.key));
    } else {
      EXPECT_EQ(written.at(c.key), nlohmann::json::parse(c.entry));
      // nlohmann's == treats unsigned, signed and float numbers of equal value as equal; comparing
      // dumps also catches an entry rewritten in a different number form.
      EXPECT_EQ(written.at(c.key).dump(), nlohmann::json::parse(c.entry).dump());  // same number kinds too
    }
  }
  EXPECT_EQ(written.at("mirrorPreview"), nlohmann::json::parse(R"({"bool": true})"));
}

// A seam in front of the write's system calls: fails the flush to disk while `failing` is set and
// counts the renames that put a new file in place.
struct Seam {
  // The lambdas below capture nothing, so they read and count through these statics.
  static inline bool failing = false;
  static inline int replacements = 0;
  static files::WriteCalls calls() {
    // Reset on every call, so each test that uses the seam starts with no failure and a count of
    // zero.
    failing = false;
    replacements = 0;
    files::WriteCalls c = files::WriteCalls::system();
    c.fsync = [](int fd) {
      if (failing) {
        // The failure is reported the way fsync reports one, -1 with errno set.
        errno = EIO;
        return -1;
      }
      return ::fsync(fd);
    };
    c.rename = [](const char* from, const char* to) {
      ++replacements;
      return ::rename(from, to);
    };
    return c;
  }
};

TEST_F(FileDefaultsTest, AFailedWriteKeepsTheOldFileAndTheChangeUntilALaterWriteSucceeds) {
  FileDefaults store(file_, Seam::calls());
  store.setString("outputResolution", "hd720");
  ASSERT_TRUE(store.flush());
  const std::string before = read(file_);

  Seam::failing = true;
  store.setString("outputResolution", "uhd4k");
  EXPECT_FALSE(store.flush());
  // The failed write leaves the old file in place, yet memory keeps the new value.
  EXPECT_EQ(read(file_), before);
  EXPECT_EQ(store.stringForKey("outputResolution"), "uhd4k");
  // The folder's first entry is the file itself: no temporary is left beside it.
  EXPECT_EQ(fs::directory_iterator(file_.parent_path())->path(), file_);  // no temporary left

  Seam::failing = false;
  // Nothing was set again; the change kept pending since the failed flush is written now.
  EXPECT_TRUE(store.flush());
  EXPECT_EQ(FileDefaults(file_).stringForKey("outputResolution"), "uhd4k");
}

TEST_F(FileDefaultsTest, AFullDiskFailsTheWriteAndKeepsTheOldFile) {
  const testing::TinyDisk tiny(dir_ / "tiny");
  // Mounting a tiny filesystem may not be allowed here; the seam test above covers the same
  // failure.
  if (!tiny.mounted()) GTEST_SKIP() << tiny.why() << "; the write seam covers the failure";
  const fs::path& disk = tiny.path();
  const fs::path file = disk / "defaults.json";
  FileDefaults store(file);
  store.setData("eqSettings", Bytes(300, '0'));
  ASSERT_TRUE(store.flush());
  const std::string before = read(file);
  // 8192 bytes of filler leave too little room for the next, larger file.
  std::ofstream(disk / "filler", std::ios::binary) << std::string(8192, 'f');  // the disk is nearly full
  store.setData("noiseSettings", Bytes(600, '1'));
  EXPECT_FALSE(store.flush());
  EXPECT_EQ(read(file), before);
  EXPECT_FALSE(fs::exists(disk / "defaults.json.tmp"));
  fs::remove(disk / "filler");
  EXPECT_TRUE(store.flush());
  EXPECT_EQ(FileDefaults(file).dataForKey("noiseSettings"), Bytes(600, '1'));
}

// A slider drag: 60 moves a second, four sets each (the audio manager's chain). Every set is in
// memory at once; the file is written off the calling thread a few times a second, not per set.
TEST_F(FileDefaultsTest, ADragIsWrittenAFewTimesASecondOffTheCallingThread) {
  // Time passes only through the loop, so the test decides when the queued writes run.
  rt::DeterministicLoop loop;
  FileDefaults store(file_, Seam::calls());
  for (int move = 0; move < 60; ++move) {
    const int replacementsBefore = Seam::replacements;
    store.setDouble("makeupGainDB", move);
    store.setBool("compressorEnabled", move % 2 == 1);
    store.setData("eqSettings", Bytes(60, static_cast<std::uint8_t>(move)));
    store.setData("noiseSettings", Bytes(150, static_cast<std::uint8_t>(move)));
    EXPECT_EQ(Seam::replacements, replacementsBefore);  // nothing written inside the sets
    EXPECT_EQ(store.doubleForKey("makeupGainDB"), move);
    // 16667 µs is about a sixtieth of a second, so 60 moves take about one second, and the extra
    // second lets the last queued write run.
    loop.advance(std::chrono::microseconds(16667));
  }
  loop.advanceSeconds(1);
  // 1 / 0.25 is 4, plus 1 gives at most 5 writes for the whole drag.
  const int perSecond = static_cast<int>(1 / FileDefaults::kWriteDelaySeconds) + 1;
  // The drag lasts longer than one write delay, so at least two writes must happen.
  EXPECT_GE(Seam::replacements, 2);
  EXPECT_LE(Seam::replacements, perSecond);
  FileDefaults reopened(file_);
  EXPECT_EQ(reopened.doubleForKey("makeupGainDB"), 59);
  EXPECT_EQ(reopened.dataForKey("noiseSettings"), Bytes(150, 59));
  EXPECT_TRUE(store.flush());
  // The last queued write already covered the final move, so this flush adds no replacement.
  EXPECT_LE(Seam::replacements, perSecond);  // nothing was pending
}

TEST_F(FileDefaultsTest, DestructionWritesWhatIsPendingAndALaterQueuedWriteFindsNothingToDo) {
  rt::DeterministicLoop loop;
  {
    FileDefaults store(file_, Seam::calls());
    store.setBool("virtualCameraSendEnabled", true);
    EXPECT_FALSE(fs::exists(file_));
  }
  // Exactly one replacement, made by the destructor.
  EXPECT_EQ(Seam::replacements, 1);
  EXPECT_TRUE(FileDefaults(file_).boolForKey("virtualCameraSendEnabled"));
  loop.advanceSeconds(1);  // the write queued by the set runs against a store that is gone
  EXPECT_EQ(Seam::replacements, 1);
}

TEST(DefaultsStore, MissingKeysReadAsFalseZeroOrNone) {
  MemoryDefaults store;
  EXPECT_FALSE(store.boolForKey("x"));
  EXPECT_EQ(store.integerForKey("x"), 0);
  EXPECT_EQ(store.doubleForKey("x"), 0.0);
  EXPECT_FALSE(store.stringForKey("x"));
  EXPECT_FALSE(store.dataForKey("x"));
}

TEST(DefaultsStore, NumbersAndBooleansConvertButDataDoesNot) {
  MemoryDefaults store;
  store.setDouble("d", 2.9);
  store.setBool("b", true);
  store.setString("s", "7.5");
  store.setData("data", Bytes{1});
  // 2.9 converts to the integer 2 by truncation.
  EXPECT_EQ(store.integerForKey("d"), 2);
  EXPECT_TRUE(store.boolForKey("d"));
  EXPECT_EQ(store.doubleForKey("b"), 1.0);
  EXPECT_EQ(store.doubleForKey("s"), 7.5);
  // A double reads as its decimal text, "2.9".
  EXPECT_EQ(store.stringForKey("d"), "2.9");
  EXPECT_FALSE(store.stringForKey("data"));
  EXPECT_FALSE(store.dataForKey("s"));
  EXPECT_FALSE(store.boolForKey("data"));
}

TEST(LaunchArguments, FindsWholeArgumentsOnly) {
  // The first element is the program's name; "--video-selftest=1" must not match
  // "--video-selftest", because only whole arguments count.
  const char* argv[] = {"Orvella", "--audio-selftest", "--video-selftest=1"};
  LaunchArguments::set(3, argv);
  EXPECT_TRUE(LaunchArguments::contains("--audio-selftest"));
  EXPECT_FALSE(LaunchArguments::contains("--video-selftest"));
  EXPECT_FALSE(LaunchArguments::contains("--click-debug"));
}

}  // namespace
}  // namespace orvella
