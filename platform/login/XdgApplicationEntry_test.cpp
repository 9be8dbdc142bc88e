#include "platform/login/XdgApplicationEntry.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace orvella::login {
namespace {
namespace fs = std::filesystem;

class XdgApplicationEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("orvella-appentry-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path entry() const { return root_ / "applications" / XdgApplicationEntry::kEntryName; }
  fs::path icon() const { return root_ / "icons" / "hicolor" / "256x256" / "apps" / "dev.tessaly.orvella.png"; }
  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path root_;
};

TEST_F(XdgApplicationEntryTest, WritesAMenuEntryThatStartsTheProgramWithItsIcon) {
  ASSERT_TRUE(XdgApplicationEntry::install(QStringLiteral("/opt/my apps/Orvella"), QByteArray("png"), entry(), icon()));
  const std::string text = read(entry());
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
  for (const std::string& line : std::vector<std::string>{"Type=Application", "Name=Orvella", "Exec=\"/opt/my apps/Orvella\"",
                                 "Icon=" + icon().string(), "Terminal=false", "StartupWMClass=Orvella"}) {
    EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << line;
  }
  EXPECT_NE(text.find("\nCategories="), std::string::npos);
  EXPECT_EQ(read(icon()), "png");
}

TEST_F(XdgApplicationEntryTest, RewritesOnlyWhatChanged) {
  ASSERT_TRUE(XdgApplicationEntry::install(QStringLiteral("/usr/bin/Orvella"), QByteArray("png"), entry(), icon()));
  struct stat before {};
  ASSERT_EQ(::stat(entry().c_str(), &before), 0);
  ASSERT_TRUE(XdgApplicationEntry::install(QStringLiteral("/usr/bin/Orvella"), QByteArray("png"), entry(), icon()));
  struct stat same {};
  ASSERT_EQ(::stat(entry().c_str(), &same), 0);
  EXPECT_EQ(same.st_ino, before.st_ino) << "an unchanged entry is left alone";

  // The program moved: its entry follows.
  ASSERT_TRUE(XdgApplicationEntry::install(QStringLiteral("/srv/Orvella"), QByteArray("png2"), entry(), icon()));
  EXPECT_NE(read(entry()).find("\nExec=/srv/Orvella\n"), std::string::npos);
  EXPECT_EQ(read(icon()), "png2");
}

TEST_F(XdgApplicationEntryTest, APathIsEscapedSoThatItCannotAddLinesToTheEntry) {
  const QString text = XdgApplicationEntry::entryText(QStringLiteral("/usr/bin/Orvella"), "/home/a\nExec=evil\\x/i.png");
  EXPECT_TRUE(text.contains(QStringLiteral("\nIcon=/home/a\\nExec=evil\\\\x/i.png\n")));
  EXPECT_EQ(text.count(QStringLiteral("\nExec=")), 1);
}

TEST_F(XdgApplicationEntryTest, FailsWhereTheFolderCannotBeMade) {
  fs::create_directories(root_);
  std::ofstream(root_ / "applications") << "a file in the way";
  EXPECT_FALSE(XdgApplicationEntry::install(QStringLiteral("/usr/bin/Orvella"), QByteArray("png"), entry(), icon()));
  EXPECT_FALSE(XdgApplicationEntry::install(QString(), QByteArray("png"), root_ / "other.desktop", icon()));
}

}  // namespace
}  // namespace orvella::login
