/*
 * Checks the autostart login item against an entry path inside a temporary folder that belongs to
 * one test, so no test touches the user's real autostart folder. The fixture names that folder
 * after the process id and the running test's name, empties it before and after each test, and
 * reads back whatever the item wrote. The tests cover registering and unregistering, the settings
 * lines that switch an entry off, the Exec line's quoting with refusal of paths an entry cannot
 * hold, an autostart folder that cannot be made, and execValue's quoting rules on their own.
 */
#include "platform/login/XdgAutostartLoginItem.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>

namespace orvella::login {
namespace {
namespace fs = std::filesystem;

class XdgAutostartLoginItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps concurrent runs of the suite apart and the test name keeps the tests of
    // one run apart, so a leftover entry from one test cannot decide another's status.
    root_ = fs::temp_directory_path() / ("orvella-autostart-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an aborted earlier run with the same pid and test name left, so each test starts
    // with neither an entry nor an autostart folder.
    fs::remove_all(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // The autostart folder is not created here: registerApp has to make it (first test) or fail
  // because it cannot (folder test).
  fs::path entry() const { return root_ / "autostart" / "dev.tessaly.orvella.desktop"; }
  std::string read() const {
    std::ifstream in(entry());
    // Reads the whole entry; a missing file yields an empty string, which then fails the find
    // checks instead of crashing the test.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path root_;
};

TEST_F(XdgAutostartLoginItemTest, RegisteringWritesAnEntryThatStartsTheProgramAndUnregisteringRemovesIt) {
  XdgAutostartLoginItem item(QStringLiteral("/opt/orvella/bin/Orvella"), entry());
  EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);

  ASSERT_TRUE(item.registerApp());  // makes the autostart folder too
  EXPECT_EQ(item.status(), LoginItemStatus::enabled);
  const std::string text = read();
  // rfind starting at position 0 can only match at the very start, so this asserts the entry opens
  // with the group header.
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
  EXPECT_NE(text.find("\nExec=/opt/orvella/bin/Orvella\n"), std::string::npos);

  ASSERT_TRUE(item.unregisterApp());
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
  EXPECT_TRUE(item.unregisterApp());  // nothing left to remove is no failure
}

TEST_F(XdgAutostartLoginItemTest, AnEntrySwitchedOffInTheDesktopSettingsIsNotEnabled) {
  XdgAutostartLoginItem item(QStringLiteral("/usr/bin/Orvella"), entry());
  struct Case {
    const char* line;
    LoginItemStatus status;
  } cases[] = {
      {"Hidden=true", LoginItemStatus::notRegistered},
      {"X-GNOME-Autostart-enabled=false", LoginItemStatus::notRegistered},
      {"Hidden = true", LoginItemStatus::notRegistered},  // space around the '=' does not count
      {"Hidden=false", LoginItemStatus::enabled},
      {"X-GNOME-Autostart-enabled=true", LoginItemStatus::enabled},
  };
  for (const Case& c : cases) {
    // create_directories does nothing once the folder exists; each round then rewrites the entry
    // whole, so only the one line under test differs between cases.
    fs::create_directories(entry().parent_path());
    std::ofstream(entry()) << "[Desktop Entry]\nType=Application\nExec=/usr/bin/Orvella\n" << c.line << "\n";
    // Streaming the line into the failure message names the case that failed.
    EXPECT_EQ(item.status(), c.status) << c.line;
  }
  // Leaves a switched-off entry behind, so the registerApp below has to rewrite it rather than
  // accept an existing file as already registered.
  std::ofstream(entry()) << "[Desktop Entry]\nType=Application\nExec=/usr/bin/Orvella\nHidden=true\n";
  ASSERT_TRUE(item.registerApp());  // registering again switches it back on
  EXPECT_EQ(item.status(), LoginItemStatus::enabled);
}

// The entry's Exec line carries the program path quoted and escaped as the rules below say; a path
// the entry cannot hold (a control character) is refused, and nothing is written.
TEST_F(XdgAutostartLoginItemTest, TheEntryStartsTheProgramWhereverItLiesOrIsRefused) {
  struct Case {
    const char* program;
    const char* exec;  // null: refused
  } cases[] = {
      {"/home/ana/My Apps/Orvella", R"(Exec="/home/ana/My Apps/Orvella")"},
      {"/opt/100%/Orvella", "Exec=/opt/100%%/Orvella"},
      {"/opt/a\x01/Orvella", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    // Each case starts without the autostart folder, so a refused case's check that no entry
    // exists cannot be satisfied or spoiled by the previous case's file.
    fs::remove_all(root_);
    XdgAutostartLoginItem item(QString::fromUtf8(c.program), entry());
    // registerApp must succeed exactly for the cases that expect an Exec line and fail for the
    // rest.
    EXPECT_EQ(item.registerApp(), c.exec != nullptr);
    if (!c.exec) {
      EXPECT_FALSE(fs::exists(entry()));
      continue;
    }
    // Wrapping the expected line in newlines matches a whole line, so an unescaped
    // "Exec=/opt/100%/Orvella" would not pass for the doubled form; the entry is printed on
    // failure.
    EXPECT_NE(read().find("\n" + std::string(c.exec) + "\n"), std::string::npos) << read();
  }
}

TEST_F(XdgAutostartLoginItemTest, RegisteringFailsWhereTheFolderCannotBeMade) {
  fs::create_directories(root_);
  // A plain file where the folder belongs makes the folder impossible to create, which registerApp
  // has to report, leaving nothing registered.
  std::ofstream(root_ / "autostart") << "a file where the folder belongs";
  XdgAutostartLoginItem item(QStringLiteral("/usr/bin/Orvella"), entry());
  EXPECT_FALSE(item.registerApp());
  EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
}

TEST(XdgAutostartExec, QuotesAndEscapesByTheDesktopEntryRules) {
  struct Case {
    const char* program;
    const char* exec;
  } cases[] = {
      {"/usr/bin/Orvella", "/usr/bin/Orvella"},
      {"/home/ana/My Apps/Orvella", R"("/home/ana/My Apps/Orvella")"},
      {"/opt/100%/Orvella", "/opt/100%%/Orvella"},
      {"/opt/$HOME/Orvella", R"("/opt/\\$HOME/Orvella")"},
      {R"(/opt/a"b/Orvella)", R"("/opt/a\\"b/Orvella")"},
      {R"(/opt/a\b/Orvella)", R"("/opt/a\\\\b/Orvella")"},
      {"/opt/a\tb/Orvella", R"("/opt/a\tb/Orvella")"},
      {"/opt/a\nb/Orvella", R"("/opt/a\nb/Orvella")"},
      {"/opt/a\rb/Orvella", R"("/opt/a\rb/Orvella")"},
      {"/opt/a`b/Orvella", R"("/opt/a\\`b/Orvella")"},
      {"/opt/a'b/Orvella", R"("/opt/a'b/Orvella")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(XdgAutostartLoginItem::execValue(QString::fromUtf8(c.program)), QString::fromUtf8(c.exec)) << c.program;
  }
  // Every character the rules reserve makes the argument quoted.
  for (const char reserved : std::string(" \t\n\r\"'\\><~|&;$*?#()`")) {
    const QString exec = XdgAutostartLoginItem::execValue(QStringLiteral("/opt/a") + QLatin1Char(reserved) + QStringLiteral("b"));
    EXPECT_TRUE(exec.startsWith(QLatin1Char('"')) && exec.endsWith(QLatin1Char('"'))) << exec.toStdString();
  }
}

}  // namespace
}  // namespace orvella::login
