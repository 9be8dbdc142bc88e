/*
 * Tests the file helpers against real files in a fresh folder per test, named by process id and
 * test name and removed afterwards. Reads use a limit of 10 bytes over files of each kind;
 * replacements use the real system calls or a WriteCalls copy with one member swapped to make that
 * step fail, plus a small disk when one can be mounted. entries() shows that no temporary file is
 * left beside the target.
 */
#include "platform/files/FileAccess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/testing/TinyDisk.h"

namespace orvella::files {
namespace {
namespace fs = std::filesystem;

class FileAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep concurrent runs and tests from sharing a folder.
    dir_ = fs::temp_directory_path() / ("orvella-files-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left by an earlier run that was killed.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  // Top-level names only, which is enough to see a stray "<name>.tmp".
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename().string());
    return names;
  }

  fs::path dir_;
};

TEST_F(FileAccessTest, ReadsTellAFileFromNothingAndFromWhatCannotBeReadWhole) {
  put(dir_ / "small", "12345");
  put(dir_ / "empty", "");
  put(dir_ / "at-limit", std::string(10, 'x'));
  put(dir_ / "big", std::string(11, 'x'));
  fs::create_directories(dir_ / "folder");
  // A FIFO checks that opening a pipe returns at once instead of waiting for a writer.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  struct Case {
    fs::path path;
    ReadOutcome outcome;
    std::string bytes;
    std::errc error;
  } cases[] = {
      {dir_ / "small", ReadOutcome::read, "12345", {}},
      {dir_ / "empty", ReadOutcome::read, "", {}},
      {dir_ / "absent", ReadOutcome::missing, "", {}},
      {dir_ / "at-limit", ReadOutcome::read, std::string(10, 'x'), {}},
      {dir_ / "big", ReadOutcome::unreadable, "", std::errc::file_too_large},
      {dir_ / "folder", ReadOutcome::unreadable, "", std::errc::is_a_directory},
      {dir_ / "fifo", ReadOutcome::unreadable, "", std::errc::invalid_argument},  // never blocks on a pipe
      {dir_ / "small" / "below-a-file", ReadOutcome::unreadable, "", std::errc::not_a_directory},
      // Reads at address 0 of the process's own memory fail with EIO: a read error after open.
      {"/proc/self/mem", ReadOutcome::unreadable, "", std::errc::io_error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    const FileRead r = readFile(c.path, 10);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.bytes, c.bytes);
    // A default errc is 0, the value of an empty error code, so read and missing cases expect no
    // error.
    EXPECT_EQ(r.error.value(), static_cast<int>(c.error)) << r.error.message();
  }
}

TEST_F(FileAccessTest, AReplacementPutsTheWholeContentsInPlaceWithNothingLeftBeside) {
  put(dir_ / "settings.json", "old");
  // An empty error code converts to false, so EXPECT_FALSE means success.
  EXPECT_FALSE(replaceFile(dir_ / "settings.json", "new contents", 0600));
  EXPECT_EQ(read(dir_ / "settings.json"), "new contents");
  EXPECT_EQ(entries(), std::set<std::string>{"settings.json"});
  EXPECT_EQ(fs::status(dir_ / "settings.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // A target that does not exist yet is created; empty contents skip the write loop entirely.
  EXPECT_FALSE(replaceFile(dir_ / "fresh.json", "", 0600));
  EXPECT_EQ(read(dir_ / "fresh.json"), "");
}

// Short writes that the device takes a few bytes at a time still deliver everything.
ssize_t writeThreeBytes(int fd, const void* data, std::size_t size) { return ::write(fd, data, std::min<std::size_t>(size, 3)); }
// The static flag makes only the first call in the process fail, so this function interrupts one
// replacement, once.
ssize_t interruptedThenWrite(int fd, const void* data, std::size_t size) {
  static bool interrupted = false;
  if (!std::exchange(interrupted, true)) {
    errno = EINTR;
    return -1;
  }
  return ::write(fd, data, size);
}

TEST_F(FileAccessTest, ShortAndInterruptedWritesAreCarriedOn) {
  // Only write is swapped; flush, close and rename stay the real calls.
  for (auto write : {&writeThreeBytes, &interruptedThenWrite}) {
    WriteCalls calls = WriteCalls::system();
    calls.write = write;
    // Sixteen bytes take six calls of writeThreeBytes (five of 3 and one of 1).
    EXPECT_FALSE(replaceFile(dir_ / "f.json", "0123456789abcdef", 0600, calls));
    EXPECT_EQ(read(dir_ / "f.json"), "0123456789abcdef");
  }
}

// Each case breaks one step and expects its errno back as the error code.
TEST_F(FileAccessTest, AFailureAtAnyStepLeavesThePreviousFileAndReportsTheError) {
  struct Case {
    const char* step;
    void (*breakStep)(WriteCalls&);
    std::errc error;
  } cases[] = {
      {"write", [](WriteCalls& c) { c.write = [](int, const void*, std::size_t) -> ssize_t { errno = ENOSPC; return -1; }; },
       std::errc::no_space_on_device},
      {"write makes no progress", [](WriteCalls& c) { c.write = [](int, const void*, std::size_t) -> ssize_t { return 0; }; },
       std::errc::io_error},
      {"flush", [](WriteCalls& c) { c.fsync = [](int) { errno = EIO; return -1; }; }, std::errc::io_error},
      {"close", [](WriteCalls& c) { c.close = [](int fd) { ::close(fd); errno = EDQUOT; return -1; }; },
       std::errc(EDQUOT)},
      {"rename", [](WriteCalls& c) { c.rename = [](const char*, const char*) { errno = EACCES; return -1; }; },
       std::errc::permission_denied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    // Restores the old contents before each case, so every case starts from the same file.
    put(dir_ / "presets.json", "the user's presets");
    WriteCalls calls = WriteCalls::system();
    c.breakStep(calls);
    // Contents of 50000 bytes, to be checked against the old 18-byte file left untouched.
    EXPECT_EQ(replaceFile(dir_ / "presets.json", std::string(50000, 'n'), 0644, calls), std::make_error_code(c.error));
    EXPECT_EQ(read(dir_ / "presets.json"), "the user's presets");
    EXPECT_EQ(entries(), std::set<std::string>{"presets.json"});  // the temporary file is gone
  }
}

TEST_F(FileAccessTest, AFullDiskFailsTheReplacementAndKeepsTheOldFile) {
  // When no small disk can be mounted the test is skipped, and the swapped write calls above still
  // cover the failure.
  const testing::TinyDisk tiny(dir_ / "tiny");
  if (!tiny.mounted()) GTEST_SKIP() << tiny.why() << "; the write seams cover the failure";
  const fs::path& disk = tiny.path();
  put(disk / "presets.json", std::string(7000, 'o'));
  // The 12000 new bytes are expected not to fit beside the 7000 old ones; the error may come from
  // write or from fsync.
  EXPECT_EQ(replaceFile(disk / "presets.json", std::string(12000, 'n'), 0644), std::errc::no_space_on_device);
  EXPECT_EQ(read(disk / "presets.json"), std::string(7000, 'o'));
  EXPECT_FALSE(fs::exists(disk / "presets.json.tmp"));
  // Room for the new contents again: the replacement goes through.
  EXPECT_FALSE(replaceFile(disk / "presets.json", std::string(5000, 'n'), 0644));
  EXPECT_EQ(read(disk / "presets.json"), std::string(5000, 'n'));
}

TEST_F(FileAccessTest, MovingAsideNeverOverwritesAnEarlierCopy) {
  // Nothing at the path counts as success and creates no name.
  EXPECT_FALSE(moveAside(dir_ / "defaults.json", "defaults.unreadable"));  // nothing there: nothing to do
  put(dir_ / "defaults.json", "first");
  EXPECT_FALSE(moveAside(dir_ / "defaults.json", "defaults.unreadable"));
  put(dir_ / "defaults.json", "second");
  EXPECT_FALSE(moveAside(dir_ / "defaults.json", "defaults.unreadable"));
  // A folder at the path is moved with its contents like a file.
  fs::create_directories(dir_ / "defaults.json" / "inside");
  EXPECT_FALSE(moveAside(dir_ / "defaults.json", "defaults.unreadable"));
  // The three moves took the bare stem, then -2, then -3.
  EXPECT_EQ(entries(), (std::set<std::string>{"defaults.unreadable.json", "defaults.unreadable-2.json",
                                              "defaults.unreadable-3.json"}));
  EXPECT_EQ(read(dir_ / "defaults.unreadable.json"), "first");
  EXPECT_EQ(read(dir_ / "defaults.unreadable-2.json"), "second");
  EXPECT_TRUE(fs::is_directory(dir_ / "defaults.unreadable-3.json" / "inside"));
}

}  // namespace
}  // namespace orvella::files
