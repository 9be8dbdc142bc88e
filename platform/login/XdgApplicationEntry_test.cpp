/*
 * Tests the menu entry and the autostart entry against the Desktop Entry rules. A fixture gives
 * each test its own temporary folder. A small reader in the reading namespace parses an entry the
 * way a desktop would, and ScopedVariable sets environment variables for a scope. The tests check
 * what is written and that unchanged files are left alone. They also check that odd folder names
 * read back as themselves, that unescapable control characters are refused with nothing written,
 * and how the standard folders fall back.
 */
#include "platform/login/XdgApplicationEntry.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/login/XdgAutostartLoginItem.h"

namespace orvella::login {
namespace {
namespace fs = std::filesystem;

class XdgApplicationEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name carries the process id and the test name, so concurrent runs and different
    // tests never share files. It is cleared before and after each test.
    root_ = fs::temp_directory_path() / ("orvella-appentry-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path entry() const { return root_ / "applications" / XdgApplicationEntry::kEntryName; }
  fs::path icon() const { return root_ / "icons" / "hicolor" / "256x256" / "apps" / "dev.tessaly.orvella.png"; }
  // A missing file reads as an empty string.
  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path root_;
};

TEST_F(XdgApplicationEntryTest, WritesAMenuEntryThatStartsTheProgramWithItsIcon) {
  ASSERT_TRUE(XdgApplicationEntry::install(QStringLiteral("/opt/my apps/Orvella"), QByteArray("png"), entry(), icon()));
  const std::string text = read(entry());
  // rfind from position 0 matches only at the start, so this checks that the text begins with the
  // group header.
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
  // The space in the program path forces the quoted Exec form.
  for (const std::string& line : std::vector<std::string>{"Type=Application", "Name=Orvella", "Exec=\"/opt/my apps/Orvella\"",
                                 "Icon=" + icon().string(), "Terminal=false", "StartupWMClass=Orvella"}) {
    // Each line is looked up between line feeds, so only a whole line matches.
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
  // The save file replaces the target with a new file, so an unchanged inode shows the second
  // install did not rewrite the entry.
  struct stat same {};
  ASSERT_EQ(::stat(entry().c_str(), &same), 0);
  EXPECT_EQ(same.st_ino, before.st_ino) << "an unchanged entry is left alone";

  // The program moved: its entry follows.
  ASSERT_TRUE(XdgApplicationEntry::install(QStringLiteral("/srv/Orvella"), QByteArray("png2"), entry(), icon()));
  // The moved path has no reserved character, so Exec is written unquoted.
  EXPECT_NE(read(entry()).find("\nExec=/srv/Orvella\n"), std::string::npos);
  EXPECT_EQ(read(icon()), "png2");
}

TEST_F(XdgApplicationEntryTest, APathIsEscapedSoThatItCannotAddLinesToTheEntry) {
  // The icon path holds a line feed and a backslash. The line feed becomes \n and the backslash is
  // doubled, so the path cannot start a second Exec line.
  const QString text = XdgApplicationEntry::entryText(QStringLiteral("/usr/bin/Orvella"), "/home/a\nExec=evil\\x/i.png");
  EXPECT_TRUE(text.contains(QStringLiteral("\nIcon=/home/a\\nExec=evil\\\\x/i.png\n")));
  EXPECT_EQ(text.count(QStringLiteral("\nExec=")), 1);
}

TEST_F(XdgApplicationEntryTest, FailsWhereTheFolderCannotBeMade) {
  struct Case {
    const char* name;
    const char* inTheWay;  // a file where this folder belongs
    QString executable;
    std::string icon;  // under the fixture's folder; empty: the fixture's icon
    bool entryWritten;
  } cases[] = {
      {"the entry's folder", "applications", QStringLiteral("/usr/bin/Orvella"), {}, false},
      {"the icon's folder", "icons", QStringLiteral("/usr/bin/Orvella"), {}, true},
      {"no executable", nullptr, QString(), {}, false},
      {"a control character in the executable", nullptr, QStringLiteral("/opt/a\x01" "b/Orvella"), {}, false},
      {"a delete in the executable", nullptr, QStringLiteral("/opt/a\x7f" "b/Orvella"), {}, false},
      {"an escape in the icon's path", nullptr, QStringLiteral("/usr/bin/Orvella"), "a\x1b[2Jb/i.png", false},
      {"an icon path that is not UTF-8", nullptr, QStringLiteral("/usr/bin/Orvella"), "a\xff" "b/i.png", false},
  };
  for (const Case& c : cases) {
    fs::remove_all(root_);
    fs::create_directories(root_);
    // Each case starts from an empty fixture folder. A file named like a needed folder makes
    // creating that folder fail.
    if (c.inTheWay) std::ofstream(root_ / c.inTheWay) << "a file in the way";
    // The icon's-folder case still writes the entry, because install writes it even when the icon
    // fails; the refused paths write nothing.
    EXPECT_FALSE(XdgApplicationEntry::install(c.executable, QByteArray("png"), entry(), c.icon.empty() ? icon() : root_ / c.icon))
        << c.name;
    EXPECT_EQ(fs::exists(entry()), c.entryWritten) << c.name;
  }
}

// The Desktop Entry rules, read back the way a desktop reads an entry.
namespace reading {

// A string value's escapes; nothing when it holds one the rules do not have.
std::optional<std::string> unescaped(const std::string& value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      out += value[i];
      continue;
    }
    // A backslash as the last character has nothing to escape, so the value fails.
    if (++i == value.size()) return std::nullopt;
    switch (value[i]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      default: return std::nullopt;
    }
  }
  return out;
}

// The arguments of an Exec value (after its string escapes); nothing when it breaks the quoting
// rules or holds a field code.
std::optional<std::vector<std::string>> execArguments(const std::string& exec) {
  // Characters that may appear in an argument only inside double quotes.
  static const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
  std::vector<std::string> arguments;
  std::string argument;
  bool inArgument = false, quoted = false;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    // This is checked before quoting, so it also holds inside quotes: %% is a literal percent, and
    // any other % is a field code and fails.
    if (c == '%') {
      if (i + 1 == exec.size() || exec[i + 1] != '%') return std::nullopt;
      argument += '%';
      inArgument = true;
      ++i;
    } else if (quoted) {
      if (c == '"') {
        quoted = false;
        // A closing quote must end the argument: only a space or the end of the value may follow
        // it.
        if (i + 1 < exec.size() && exec[i + 1] != ' ') return std::nullopt;
      } else if (c == '\\') {
        // Inside quotes, a backslash may escape only a double quote, backquote, dollar or
        // backslash.
        if (i + 1 == exec.size() || std::string("\"`$\\").find(exec[i + 1]) == std::string::npos) return std::nullopt;
        argument += exec[++i];
      } else if (c == '`' || c == '$') {
        return std::nullopt;
      } else {
        argument += c;
      }
    } else if (c == ' ') {
      // Runs of spaces give no empty arguments, because only an argument that has begun is pushed.
      if (inArgument) arguments.push_back(argument);
      argument.clear();
      inArgument = false;
    } else if (c == '"' && !inArgument) {
      quoted = inArgument = true;
    } else if (reserved.find(c) != std::string::npos || static_cast<unsigned char>(c) < 0x20) {
      return std::nullopt;
    } else {
      argument += c;
      inArgument = true;
    }
  }
  // An unclosed quote fails.
  if (quoted) return std::nullopt;
  if (inArgument) arguments.push_back(argument);
  return arguments;
}

struct Entry {
  std::vector<std::string> keys;  // in file order
  std::vector<std::string> exec;
  std::string icon;
  // Becomes false once any line breaks the rules; reading goes on so the remaining keys are still
  // collected.
  bool wellFormed = true;
};

Entry read(const std::string& text) {
  Entry entry;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      entry.wellFormed = false;  // the last line ends with a line feed
      break;
    }
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    // A raw control byte or DEL anywhere in a line marks the entry malformed. This is how an
    // unescaped tab, carriage return or other control character shows up.
    for (unsigned char c : line) entry.wellFormed = entry.wellFormed && c >= 0x20 && c != 0x7f;
    // Blank lines and group headers carry no key.
    if (line.empty() || line.front() == '[') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) {
      entry.wellFormed = false;
      continue;
    }
    const std::string key = line.substr(0, eq);
    // Every key is recorded, so comparing key lists catches a path that adds or drops a line.
    entry.keys.push_back(key);
    const auto value = unescaped(line.substr(eq + 1));
    if (!value) {
      entry.wellFormed = false;
    } else if (key == "Exec") {
      const auto arguments = execArguments(*value);
      // An Exec value that breaks the quoting rules marks the entry malformed and leaves exec
      // empty.
      entry.wellFormed = entry.wellFormed && arguments;
      if (arguments) entry.exec = *arguments;
    } else if (key == "Icon") {
      entry.icon = *value;
    }
  }
  return entry;
}

}  // namespace reading

// Sets or unsets an environment variable for its scope. On destruction it restores the earlier
// value, or unsets the variable if it had none.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
    // The old value is copied because a later setenv may change the storage getenv pointed to.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Not copied, so the name must outlive the object, as the string literals used here do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(XdgApplicationEntryTest, OddFolderNamesReadBackAsThemselvesInTheMenuAndTheAutostartEntry) {
  // Names with spaces, quotes, dollar forms, percent signs and field codes, backslashes and escape
  // look-alikes, tabs and line breaks, and shell characters. Also group-header and key
  // look-alikes, non-ASCII letters and a leading space.
  const std::vector<std::string> names = {"my apps", "a\"b", "it's", "$HOME", "${HOME}", "100%", "%U", "a\\b",
                                          "a\\nb", "tab\there", "cr\rhere", "lf\nhere", "cr lf\r\nExec=/bin/evil",
                                          "`id`", "a;b", "#a", "[Desktop Entry]", "a=b", "Ünïcödé", " lead"};
  // The lines each entry has, whatever the paths.
  const auto keysOf = [](const std::string& text) { return reading::read(text).keys; };
  // A plain data folder gives the baseline entries an ordinary icon path.
  const ScopedVariable data("XDG_DATA_HOME", (root_ / "plain").string());
  ASSERT_TRUE(XdgApplicationEntry::install(QStringLiteral("/usr/bin/Orvella"), QByteArray("png"), entry(), icon()));
  // These baseline key lists are the lines, in order, that every odd name must produce.
  const auto menuKeys = keysOf(read(entry()));
  XdgAutostartLoginItem plainItem(QStringLiteral("/usr/bin/Orvella"), root_ / "plain.desktop");
  ASSERT_TRUE(plainItem.registerApp());
  const auto autostartKeys = keysOf(read(root_ / "plain.desktop"));

  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string program = "/opt/" + name + "/Orvella";
    const fs::path folder = root_ / name;
    const fs::path iconPath = folder / "icons" / "i.png";
    // With the menu folder removed, the entry read back can only come from this name's install.
    fs::remove_all(root_ / "applications");
    ASSERT_TRUE(XdgApplicationEntry::install(QString::fromStdString(program), QByteArray("png"), entry(), iconPath));
    EXPECT_EQ(read(iconPath), "png");
    reading::Entry menu = reading::read(read(entry()));
    EXPECT_TRUE(menu.wellFormed);
    EXPECT_EQ(menu.keys, menuKeys);
    EXPECT_EQ(menu.exec, std::vector<std::string>{program});
    EXPECT_EQ(menu.icon, iconPath.string());

    // Pointing XDG_DATA_HOME into the odd folder puts the name into the autostart entry's Icon as
    // well.
    const ScopedVariable oddData("XDG_DATA_HOME", folder.string());
    XdgAutostartLoginItem item(QString::fromStdString(program), folder / "autostart.desktop");
    ASSERT_TRUE(item.registerApp());
    EXPECT_EQ(item.status(), LoginItemStatus::enabled);
    reading::Entry autostart = reading::read(read(folder / "autostart.desktop"));
    EXPECT_TRUE(autostart.wellFormed);
    EXPECT_EQ(autostart.keys, autostartKeys);
    EXPECT_EQ(autostart.exec, std::vector<std::string>{program});
    EXPECT_EQ(autostart.icon, XdgApplicationEntry::standardIconPath().string());
  }
}

TEST_F(XdgApplicationEntryTest, AControlCharacterWithoutAnEscapeIsNeverWrittenIntoAnAutostartEntry) {
  struct Case {
    const char* name;
    QString program;
    std::string dataHome;  // under the fixture's folder
    bool registered;
  } cases[] = {
      {"a plain path (the control)", QStringLiteral("/usr/bin/Orvella"), "data", true},
      {"a bell in the program's path", QStringLiteral("/opt/a\x07" "b/Orvella"), "data", false},
      {"a C1 control in the program's path", QStringLiteral("/opt/a\u0085b/Orvella"), "data", false},
      {"an escape in the icon's path", QStringLiteral("/usr/bin/Orvella"), "da\x1bta", false},
  };
  for (const Case& c : cases) {
    // The data folder decides which icon path the autostart entry names, so an escape in that
    // folder must refuse registration.
    const ScopedVariable data("XDG_DATA_HOME", (root_ / c.dataHome).string());
    XdgAutostartLoginItem item(c.program, root_ / "autostart" / "entry.desktop");
    EXPECT_EQ(item.registerApp(), c.registered) << c.name;
    // Nothing is left on disk when registering is refused.
    EXPECT_EQ(fs::exists(item.entryPath()), c.registered) << c.name;
    // Clears the entry so the next case starts unregistered; the result is not needed.
    item.unregisterApp();
  }
}

TEST(XdgStandardFolders, AnXdgFolderIsUsedOnlyWhenItIsAnAbsolutePath) {
  // HOME is fixed so the fallback folders are known.
  const ScopedVariable home("HOME", "/home/ana");
  struct Case {
    std::optional<std::string> value;
    const char* dataHome;
    const char* configHome;
  } cases[] = {
      {std::nullopt, "/home/ana/.local/share", "/home/ana/.config"},
      {"", "/home/ana/.local/share", "/home/ana/.config"},
      {"relative/folder", "/home/ana/.local/share", "/home/ana/.config"},
      {"./folder", "/home/ana/.local/share", "/home/ana/.config"},
      {"/srv/x", "/srv/x", "/srv/x"},
  };
  for (const auto& c : cases) {
    const std::string shown = c.value ? "\"" + *c.value + "\"" : "unset";
    // Empty and relative values, with or without a leading ./, fall back to HOME just as an unset
    // one does; only an absolute value is used.
    const ScopedVariable data("XDG_DATA_HOME", c.value);
    const ScopedVariable config("XDG_CONFIG_HOME", c.value);
    EXPECT_EQ(XdgApplicationEntry::standardEntryPath(), fs::path(c.dataHome) / "applications" / XdgApplicationEntry::kEntryName)
        << shown;
    EXPECT_EQ(XdgApplicationEntry::standardIconPath(),
              fs::path(c.dataHome) / "icons" / "hicolor" / "256x256" / "apps" / "dev.tessaly.orvella.png")
        << shown;
    EXPECT_EQ(XdgAutostartLoginItem::standardEntryPath(), fs::path(c.configHome) / "autostart" / "dev.tessaly.orvella.desktop")
        << shown;
  }
}

}  // namespace
}  // namespace orvella::login
