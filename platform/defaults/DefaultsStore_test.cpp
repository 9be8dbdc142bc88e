#include "platform/defaults/DefaultsStore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace orvella {
namespace {

namespace fs = std::filesystem;

class FileDefaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orvella-defaults-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    file_ = dir_ / "sub" / "defaults.json";
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_, file_;
};

TEST_F(FileDefaultsTest, EveryTypeSurvivesARelaunch) {
  {
    FileDefaults store(file_);
    store.setBool("sendToVirtualMic", true);
    store.setInteger("lastActivatedExtensionBuild", 42);
    store.setDouble("makeupGainDB", 4.5);
    store.setString("lastAudioDeviceUID", "BuiltInMic \"quoted\"");
    store.setData("eqSettings", Bytes{'{', '}', 0, 255});
    store.setBool("removed", true);
    store.remove("removed");
  }
  FileDefaults reopened(file_);
  EXPECT_TRUE(reopened.boolForKey("sendToVirtualMic"));
  EXPECT_EQ(reopened.integerForKey("lastActivatedExtensionBuild"), 42);
  EXPECT_EQ(reopened.doubleForKey("makeupGainDB"), 4.5);
  EXPECT_EQ(reopened.stringForKey("lastAudioDeviceUID"), "BuiltInMic \"quoted\"");
  EXPECT_EQ(reopened.dataForKey("eqSettings"), (Bytes{'{', '}', 0, 255}));
  EXPECT_FALSE(reopened.contains("removed"));
  EXPECT_FALSE(fs::exists(fs::path(file_) += ".tmp"));
}

TEST_F(FileDefaultsTest, ACorruptFileStartsEmptyAndIsReplacedOnTheNextWrite) {
  fs::create_directories(file_.parent_path());
  std::ofstream(file_) << "{ not json";
  FileDefaults store(file_);
  EXPECT_FALSE(store.contains("anything"));
  store.setBool("mirrorPreview", true);
  EXPECT_TRUE(FileDefaults(file_).boolForKey("mirrorPreview"));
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
  EXPECT_EQ(store.integerForKey("d"), 2);
  EXPECT_TRUE(store.boolForKey("d"));
  EXPECT_EQ(store.doubleForKey("b"), 1.0);
  EXPECT_EQ(store.doubleForKey("s"), 7.5);
  EXPECT_EQ(store.stringForKey("d"), "2.9");
  EXPECT_FALSE(store.stringForKey("data"));
  EXPECT_FALSE(store.dataForKey("s"));
  EXPECT_FALSE(store.boolForKey("data"));
}

TEST(LaunchArguments, FindsWholeArgumentsOnly) {
  const char* argv[] = {"Orvella", "--audio-selftest", "--video-selftest=1"};
  LaunchArguments::set(3, argv);
  EXPECT_TRUE(LaunchArguments::contains("--audio-selftest"));
  EXPECT_FALSE(LaunchArguments::contains("--video-selftest"));
  EXPECT_FALSE(LaunchArguments::contains("--click-debug"));
}

}  // namespace
}  // namespace orvella
