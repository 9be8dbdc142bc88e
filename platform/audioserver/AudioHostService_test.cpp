// Keeping the audio host running for the user, with a stand-in host program installed in a folder
// of the test's own: through a fake service manager (enabled and started once, reloaded after an
// update), as a supervised child where the manager refuses or none runs, never a second host where
// one already serves the session, and with the host's reason when it cannot start.
#include "platform/audioserver/AudioHostService.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audioserver/FakeUserServiceManager.h"
#include "platform/text/Utf8.h"

namespace orvella::audioserver {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool eventually(const std::function<bool()>& condition) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return condition();
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class AudioHostServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "orvella-host-service-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    installation_ = {root_ / "lib/orvella/Plug-Ins/HAL", root_ / "lib/orvella/AudioHost", root_ / "lib/systemd/user"};
    fs::create_directories(installation_.plugInFolder);
    fs::create_directories(installation_.hostExecutable().parent_path());
    fs::copy_file(ORVELLA_TEST_AUDIO_HOST, installation_.hostExecutable());
  }
  void TearDown() override {
    service_.reset();
    fs::remove_all(root_);
  }

  AudioHostService& makeService(std::shared_ptr<UserServiceManager> manager, double firstRestartDelay = 0.05) {
    AudioHostService::Options o;
    o.installation = installation_;
    o.serviceManager = std::move(manager);
    o.published = [this] { return published_; };
    o.reloadOtherHosts = [this] { ++otherReloads_; };
    o.report = [this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    };
    o.firstRestartDelay = firstRestartDelay;
    service_ = std::make_unique<AudioHostService>(std::move(o));
    return *service_;
  }
  std::size_t linesWith(const std::string& text) {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(lines_.begin(), lines_.end(), [&](const auto& l) { return l.find(text) != std::string::npos; }));
  }
  static std::size_t count(const std::vector<std::string>& requests, const std::string& request) {
    return static_cast<std::size_t>(std::count(requests.begin(), requests.end(), request));
  }

  fs::path root_;
  AudioHostInstallation installation_;
  std::unique_ptr<AudioHostService> service_;
  bool published_ = false;
  int otherReloads_ = 0;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

const std::string kUnit = "orvella-audio-host.service";

TEST_F(AudioHostServiceTest, WithAServiceManagerTheUnitIsEnabledAndStartedOnceAndReloadedAfterAnUpdate) {
  auto manager = std::make_shared<FakeUserServiceManager>();
  auto& service = makeService(manager);
  EXPECT_EQ(service.ensureRunning(AudioHostService::Occasion::installed), std::nullopt);
  EXPECT_EQ(manager->requests(),
            (std::vector<std::string>{"daemon-reload", "is-active " + kUnit, "enable --now " + kUnit}));
  EXPECT_EQ(service.ensureRunning(AudioHostService::Occasion::launch), std::nullopt) << "the next start";
  EXPECT_EQ(service.ensureRunning(AudioHostService::Occasion::updated), std::nullopt);
  const auto requests = manager->requests();
  EXPECT_EQ(count(requests, "enable --now " + kUnit), 1u) << "enabled and started once";
  EXPECT_EQ(count(requests, "reload " + kUnit), 1u) << "reloaded after the update";
  EXPECT_EQ(requests.back(), "reload " + kUnit);
  EXPECT_EQ(count(requests, "daemon-reload"), 2u) << "the unit files reread after each installation";
  EXPECT_FALSE(service.childProcessID()) << "no host of Orvella's own";
  EXPECT_EQ(otherReloads_, 0);
}

TEST_F(AudioHostServiceTest, AServiceManagerThatRefusesLeavesTheHostToASupervisedChild) {
  auto manager = std::make_shared<FakeUserServiceManager>();
  manager->refuse("Unit orvella-audio-host.service not found.");
  auto& service = makeService(manager);
  EXPECT_EQ(service.ensureRunning(AudioHostService::Occasion::installed), std::nullopt);
  const auto pid = service.childProcessID();
  ASSERT_TRUE(pid);
  EXPECT_EQ(::kill(*pid, 0), 0);
  EXPECT_EQ(linesWith("Unit orvella-audio-host.service not found."), 1u) << "the refusal is logged";
  // The ready line lets the start return before the monitor thread has logged it.
  EXPECT_TRUE(eventually([&] { return linesWith("orvella-audio-host: running") == 1; })) << "the host's own lines";
  const std::size_t requests = manager->requests().size();

  // An update reloads the child; the manager is not asked again.
  EXPECT_EQ(service.ensureRunning(AudioHostService::Occasion::updated), std::nullopt);
  EXPECT_TRUE(eventually([&] { return linesWith("orvella-audio-host: reloading the drivers") == 1; }));
  EXPECT_EQ(service.childProcessID(), pid);
  EXPECT_EQ(manager->requests().size(), requests);

  // A child that ends is started again, however it ends: killed, or asked to end (the host then
  // ends by itself with status 0).
  for (const int signal : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(::strsignal(signal));
    const auto before = service.childProcessID();
    ASSERT_TRUE(before);
    const std::size_t starts = linesWith("orvella-audio-host: running");
    ::kill(*before, signal);
    EXPECT_TRUE(eventually([&] { return service.childProcessID() && service.childProcessID() != before; }));
    EXPECT_TRUE(eventually([&] { return linesWith("orvella-audio-host: running") == starts + 1; })) << "ready again";
  }
  EXPECT_TRUE(eventually([&] { return linesWith("ended with status 0, starting it again") == 1; }))
      << "the second one ended by itself";

  const auto last = *service.childProcessID();
  service.stop();
  EXPECT_TRUE(eventually([&] { return ::kill(last, 0) != 0; })) << "it ends what it started";
  EXPECT_EQ(service.ensureRunning(AudioHostService::Occasion::launch), "the program is ending");
}

// Without a service manager the host runs as a child; with or without one, no second host starts
// where one already serves the session (the one there reloads its drivers after an update).
TEST_F(AudioHostServiceTest, NoSecondHostWhereOneAlreadyServesTheSessionAndAChildWithoutAServiceManager) {
  struct Case {
    const char* name;
    bool manager;
    bool published;
    AudioHostService::Occasion occasion;
    bool child;
    int otherReloads;
    std::vector<std::string> requests;
  };
  const Case cases[] = {
      {"nothing serves the session, at start-up", false, false, AudioHostService::Occasion::launch, true, 0, {}},
      {"nothing serves the session, after an install", false, false, AudioHostService::Occasion::installed, true, 0, {}},
      {"a host of the user's own, at start-up", false, true, AudioHostService::Occasion::launch, false, 0, {}},
      {"a host of the user's own, after an update", false, true, AudioHostService::Occasion::updated, false, 1, {}},
      {"with a service manager, a host of the user's own, at start-up", true, true, AudioHostService::Occasion::launch,
       false, 0, {"is-active " + kUnit}},
      {"with a service manager, a host of the user's own, after an update", true, true,
       AudioHostService::Occasion::updated, false, 1, {"daemon-reload", "is-active " + kUnit}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    published_ = c.published;
    otherReloads_ = 0;
    auto manager = std::make_shared<FakeUserServiceManager>(c.manager);
    auto& service = makeService(manager);
    EXPECT_EQ(service.ensureRunning(c.occasion), std::nullopt);
    EXPECT_EQ(service.childProcessID().has_value(), c.child);
    EXPECT_EQ(otherReloads_, c.otherReloads);
    EXPECT_EQ(manager->requests(), c.requests) << "the manager is not asked to start a host";
    service_.reset();
  }
}

TEST_F(AudioHostServiceTest, AHostThatCannotRunIsAFailureWithItsReason) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string why;
  };
  const Case cases[] = {
      {"the host says why", [&] { std::ofstream(installation_.plugInFolder / "cannot-start"); },
       "the audio host cannot start: orvella-audio-host: no PipeWire session answers"},
      {"no host installed", [&] { fs::remove(installation_.hostExecutable()); },
       "no audio host installed at " + installation_.hostExecutable().string() + " (install the driver again)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    // The next try a minute later: the check sees the host between tries (with the usual 50 ms, a
    // busy machine's next try could already be running when it looks).
    auto& service = makeService(std::make_shared<FakeUserServiceManager>(false), 60);
    EXPECT_EQ(service.ensureRunning(AudioHostService::Occasion::installed), c.why);
    EXPECT_FALSE(service.childProcessID());
    service_.reset();
  }
}

TEST(AudioHostInstallation, TheUnitRunsTheInstalledHostWithItsPlugInFolder) {
  struct Case {
    const char* name;
    AudioHostInstallation installation;
    std::string execStart;
  };
  const Case cases[] = {
      {"the system's", AudioHostInstallation::system(),
       "ExecStart=\"/usr/local/lib/orvella/AudioHost/MacOS/orvella-audio-host\"\n"},
      {"a folder of its own, quoted for systemd",
       {"/opt/my \"50%\" $HOME/HAL", "/opt/host\\folder", "/opt/units"},
       "ExecStart=\"/opt/host\\\\folder/MacOS/orvella-audio-host\" \"--plugin-folder\" \"/opt/my \\\"50%%\\\" $$HOME/HAL\"\n"},

      {"a dollar in the host's folder, which systemd takes as it stands in the command",
       {"/opt/HAL", "/opt/$HOST", "/opt/units"},
       "ExecStart=\"/opt/$HOST/MacOS/orvella-audio-host\" \"--plugin-folder\" \"/opt/HAL\"\n"},
      {"line breaks and other control characters, as C escapes",
       {"/opt/a\nb\x01", "/opt/c\rd\te\x7f", "/opt/units"},
       "ExecStart=\"/opt/c\\rd\\te\\x7f/MacOS/orvella-audio-host\" \"--plugin-folder\" \"/opt/a\\nb\\x01\"\n"},
      {"bytes that are not UTF-8 as \\xNN, UTF-8 as it is",
       {"/opt/\xc3\xa9t\xe9", "/opt/\xff\xef\xb7\x90\xf0\x9f\x8e\xa5", "/opt/units"},
       "ExecStart=\"/opt/\\xff\\xef\\xb7\\x90\xf0\x9f\x8e\xa5/MacOS/orvella-audio-host\" \"--plugin-folder\" "
       "\"/opt/\xc3\xa9t\\xe9\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = c.installation.unitText();
    EXPECT_NE(text.find(c.execStart), std::string::npos) << text;
    EXPECT_NE(text.find("ExecReload=/bin/kill -HUP $MAINPID\n"), std::string::npos);
    // Whenever it ends without `systemctl --user stop`: a kill ends it with status 0.
    EXPECT_NE(text.find("Restart=always\n"), std::string::npos) << text;
    EXPECT_NE(text.find("WantedBy=default.target\n"), std::string::npos);
  }
}

// A unit as systemd reads it: its directives, and the words of its ExecStart= after systemd's
// quoting (C escapes inside double quotes), specifiers (%%) and, in the arguments, variables ($$).
struct UnitAsRead {
  std::vector<std::string> keys;  // in file order
  std::vector<std::string> command;
  bool wellFormed = true;  // every rule kept, and nothing systemd would expand or join
};

std::optional<std::vector<std::string>> commandWords(const std::string& value) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (true) {
    while (i < value.size() && value[i] == ' ') ++i;
    if (i == value.size()) break;
    if (value[i++] != '"') return std::nullopt;  // the writer quotes every word
    std::string word;
    while (true) {
      if (i == value.size()) return std::nullopt;
      const char c = value[i++];
      if (c == '"') break;
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
      if (c != '\\') {
        word += c;
        continue;
      }
      if (i == value.size()) return std::nullopt;
      const char e = value[i++];
      if (e == 'n') {
        word += '\n';
      } else if (e == 'r') {
        word += '\r';
      } else if (e == 't') {
        word += '\t';
      } else if (e == '\\' || e == '"' || e == '\'') {
        word += e;
      } else if (e == 'x' && i + 2 <= value.size()) {
        word += static_cast<char>(std::stoi(value.substr(i, 2), nullptr, 16));
        i += 2;
      } else {
        return std::nullopt;
      }
    }
    if (i < value.size() && value[i] != ' ') return std::nullopt;
    words.push_back(word);
  }
  for (std::size_t w = 0; w < words.size(); ++w) {
    std::string resolved;
    const std::string& word = words[w];
    // A word that begins with $ and a name is replaced by a variable's words.
    if (w > 0 && word.size() > 1 && word[0] == '$' && word[1] != '$') return std::nullopt;
    for (std::size_t j = 0; j < word.size(); ++j) {
      const char next = j + 1 < word.size() ? word[j + 1] : '\0';
      if (word[j] == '%' || (w > 0 && word[j] == '$' && next != '\0')) {
        if (next != word[j]) return std::nullopt;  // a specifier, or ${...}
        ++j;
      }
      resolved += word[j];
    }
    words[w] = resolved;
  }
  return words;
}

UnitAsRead readUnit(const std::string& text) {
  UnitAsRead unit;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      unit.wellFormed = false;
      break;
    }
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    // systemd ignores a directive that is not UTF-8 clean.
    if (!utf8::isValid(line, utf8::Noncharacters::refused)) unit.wellFormed = false;
    if (!line.empty() && line.back() == '\\') unit.wellFormed = false;  // joined with the next
    if (line.empty() || line[0] == '[' || line[0] == '#' || line[0] == ';') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) {
      unit.wellFormed = false;
      continue;
    }
    unit.keys.push_back(line.substr(0, eq));
    if (unit.keys.back() == "ExecStart") {
      const auto words = commandWords(line.substr(eq + 1));
      unit.wellFormed = unit.wellFormed && words;
      if (words) unit.command = *words;
    }
  }
  return unit;
}

TEST(AudioHostInstallation, OddFolderNamesReadBackAsThemselvesFromTheUnit) {
  const auto plain = readUnit(AudioHostInstallation{"/opt/HAL", "/opt/AudioHost", "/opt/units"}.unitText());
  ASSERT_TRUE(plain.wellFormed);
  const std::vector<std::string> names = {
      "my apps", "a\"b", "it's", "$HOME", "$$", "${HOME}", "100%", "%h", "a\\b", "a\\nb", "tab\there",
      "cr\rhere", "lf\nhere", "x\r\nExecStartPre=/bin/evil", "`id`", "a;b", ";", "#a", "[Service]", "a=b",
      "\x01", "\x1b[2J", "\x7f", "Ünïcödé", "trailing\\",
      // Bytes that are not UTF-8: alone, a sequence cut short, an overlong slash, a UTF-16
      // surrogate, beyond U+10FFFF, and a noncharacter (which systemd refuses too).
      "\xff", "caf\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xef\xb7\x90", "\xef\xbf\xbe"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const AudioHostInstallation installation{"/opt/" + name + "/HAL", "/opt/" + name + "/AudioHost", "/opt/units"};
    const std::string text = installation.unitText();
    const UnitAsRead unit = readUnit(text);
    EXPECT_TRUE(unit.wellFormed) << text;
    EXPECT_EQ(unit.keys, plain.keys) << text;
    EXPECT_EQ(unit.command, (std::vector<std::string>{installation.hostExecutable().string(), "--plugin-folder",
                                                      installation.plugInFolder.string()}))
        << text;
  }
}

// systemd itself reads the unit (systemd-analyze verify, where it is installed): with bytes that
// are not UTF-8 in the folders' names, ExecStart= is kept and names the host that is there (verify
// checks that the command it read is an executable file).
TEST(AudioHostInstallation, SystemdRunsTheHostFromFoldersWithBytesThatAreNotUtf8) {
  if (std::system("command -v systemd-analyze >/dev/null 2>&1") != 0) GTEST_SKIP() << "systemd-analyze is not installed";
  std::string pattern = (fs::temp_directory_path() / "orvella-host-unit-XXXXXX").string();
  const fs::path root = mkdtemp(pattern.data());
  const std::string names[] = {"plain", "\xff", "caf\xc3", "\xef\xb7\x90"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const fs::path folder = root / name;
    // The plug-in folder, an argument, may also hold a control character (the command may not).
    const AudioHostInstallation installation{folder / "plug-ins\t\xe9 $HOME 100%", folder / "AudioHost", folder / "units"};
    fs::create_directories(installation.plugInFolder);
    fs::create_directories(installation.hostExecutable().parent_path());
    fs::create_directories(installation.unitFolder);
    fs::copy_file(ORVELLA_TEST_AUDIO_HOST, installation.hostExecutable());
    std::ofstream(installation.unitFile()) << installation.unitText();
    // The unit's own path is plain: only what it says is under test.
    const fs::path unit = root / AudioHostInstallation::kUnitName;
    fs::copy_file(installation.unitFile(), unit, fs::copy_options::overwrite_existing);
    const std::string command = "TMPDIR='" + root.string() + "' systemd-analyze verify --man=no '" + unit.string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string output;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe)) output += line;
    EXPECT_EQ(::pclose(pipe), 0) << output;
    EXPECT_EQ(output, "") << installation.unitText();
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace orvella::audioserver
