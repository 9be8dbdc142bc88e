// Installing and updating the carried driver through a fake privilege runner (no prompt, no root):
// the command it runs, the texts it reports, the restart after a copy and the version comparison.
#include "app/audio/MicDriverInstaller.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/audioserver/FakeUserServiceManager.h"
#include "platform/privilege/ChildProcess.h"
#include "platform/privilege/FakePrivilegeRunner.h"
#include "platform/runtime/DeterministicLoop.h"

namespace orvella {
namespace {

namespace fs = std::filesystem;
using privilege::PrivilegedRunResult;

// Writes a minimal driver bundle: an Info.plist with an executable key plus `versionEntry` as
// given, and a placeholder executable.
void writeInfoPlist(const fs::path& bundle, const std::string& versionEntry) {
  fs::create_directories(bundle / "Contents" / "MacOS");
  std::ofstream(bundle / "Contents" / "Info.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
      << "<key>CFBundleExecutable</key><string>OrvellaMic</string>" << versionEntry << "</dict></plist>\n";
  // A file named after CFBundleExecutable, so the bundle has content beside its Info.plist.
  std::ofstream(bundle / "Contents" / "MacOS" / "OrvellaMic") << "driver";
}
// The plist entry for a string version, such as "1.10".
std::string versionString(const std::string& v) {
  return "<key>CFBundleShortVersionString</key><string>" + v + "</string>";
}

// `text` repeated `count` times. The status cases use it to build long texts of multi-byte or
// multi-code-point characters.
std::string repeated(const std::string& text, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += text;
  return s;
}

// A run that exited with `status` (1 unless given) and wrote `standardError`. With status 0,
// failureText() ignores the text.
PrivilegedRunResult failedWith(std::string standardError, int status = 1) {
  PrivilegedRunResult r;
  r.exitStatus = status;
  r.standardError = std::move(standardError);
  return r;
}

class MicDriverInstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "orvella-installer-XXXXXX").string();
    // mkdtemp replaces the XXXXXX with a unique suffix, so each test works in a fresh folder that
    // TearDown() removes.
    root_ = mkdtemp(pattern.data());
    // An application bundle in a folder whose name a shell would misread.
    app_ = root_ / "My \"Apps\"" / "it's $(here) `x`" / "Orvella.app";
    fs::create_directories(app_ / "Contents" / "MacOS");
    carried_ = app_ / "Contents" / "Resources" / "OrvellaMic.driver";
    writeInfoPlist(carried_, versionString("1.10"));
    plugIns_ = root_ / "Plug-Ins" / "HAL";
  }
  void TearDown() override { fs::remove_all(root_); }

  MicDriverInstaller installer() {
    // The first four Environment fields are set and the host service is left to its default, so
    // these installations expect the counting restart callback.
    return MicDriverInstaller({app_, plugIns_, runner_, [this] { ++restarts_; }});
  }
  // Installs and waits for the completion on the main queue.
  std::optional<std::string> install() {
    bool done = false;
    // Starts as a value no completion reports, so a completion that never runs cannot pass as
    // success.
    std::optional<std::string> failure = "not reported";
    installer().install(carried_, [&](std::optional<std::string> f) {
      EXPECT_TRUE(rt::DispatchQueue::main().isCurrent());
      failure = std::move(f);
      done = true;
    });
    // Runs the install queue's task and then the completion it posted to the main queue.
    loop_.runUntilIdle();
    EXPECT_TRUE(done);
    return failure;
  }

  rt::DeterministicLoop loop_;
  std::shared_ptr<privilege::FakePrivilegeRunner> runner_ = std::make_shared<privilege::FakePrivilegeRunner>();
  fs::path root_, app_, carried_, plugIns_;
  int restarts_ = 0;
};

TEST_F(MicDriverInstallerTest, RunsTheHelperWithTheBundlesPathIntactAndRestartsTheServerAfterACopy) {
  // The fake prompt is accepted and the real helper runs (without privileges, into the test's folder).
  runner_->handle([this](const std::vector<std::string>& argv) {
    // Replaces the privileged helper path (argv[0]) with the built helper, pointed at the test's
    // plug-in folder.
    std::vector<std::string> helper{ORVELLA_INSTALL_DRIVER_HELPER, "--plugin-folder", plugIns_.string()};
    // Keeps the remaining arguments, the carried bundle's path and any host, exactly as the
    // installer built them.
    helper.insert(helper.end(), argv.begin() + 1, argv.end());
    auto child = privilege::ChildProcess::run(helper);
    // The helper's real exit status and standard error become the run's result; exit 0 means
    // success.
    return failedWith(child.standardError, child.exitStatus);
  });
  EXPECT_EQ(installer().carriedDriver(), carried_);
  EXPECT_EQ(install(), std::nullopt);
  ASSERT_EQ(runner_->commands().size(), 1u);
  // The bundle has no carried host, so the command is the helper and the bundle path only.
  EXPECT_EQ(runner_->commands()[0],
            (std::vector<std::string>{(app_ / "Contents" / "MacOS" / "orvella-install-driver").string(), carried_.string()}));
  // A successful copy without a host service calls the restart callback once.
  EXPECT_EQ(restarts_, 1);
  // The installed Info.plist now carries the carried version, showing the helper copied the
  // bundle.
  EXPECT_EQ(MicDriverInstaller::driverShortVersion(installer().installedInfoPlist()), "1.10");
}

// A bundle that carries the audio host hands it to the helper too; after the copy the host service
// (not the bare reload) decides, and a host that cannot run is the installation's failure.
TEST_F(MicDriverInstallerTest, TheCarriedHostGoesToTheHelperAndAHostThatCannotRunFailsTheInstallation) {
  const fs::path host = app_ / "Contents" / "MacOS" / "orvella-audio-host";
  // Any regular file at this path makes carriedHost() find it.
  std::ofstream(host) << "host";
  EXPECT_EQ(installer().helperCommand(carried_),
            (std::vector<std::string>{(app_ / "Contents" / "MacOS" / "orvella-install-driver").string(), carried_.string(),
                                      host.string()}));
  // A default result, taken as a successful run, so install() goes on to the host service.
  runner_->answer(PrivilegedRunResult{});
  audioserver::AudioHostService::Options o;
  o.installation = {plugIns_, root_ / "AudioHost", root_ / "units"};  // the copy put no host there
  // A fake user service manager stands in for the system's, so the host service runs without a
  // real session.
  o.serviceManager = std::make_shared<audioserver::FakeUserServiceManager>(false);
  auto audioHost = std::make_shared<audioserver::AudioHostService>(std::move(o));
  std::optional<std::string> failure;
  // The fifth field supplies the host service, which takes over from the restart callback.
  MicDriverInstaller({app_, plugIns_, runner_, [this] { ++restarts_; }, audioHost})
      .install(carried_, [&](std::optional<std::string> f) { failure = std::move(f); });
  loop_.runUntilIdle();
  // The reason comes from the host service's ensureRunning(); install() only adds the prefix.
  EXPECT_EQ(failure, "Driver install failed: no audio host installed at " +
                         (root_ / "AudioHost" / "MacOS" / "orvella-audio-host").string() + " (install the driver again)");
  EXPECT_EQ(restarts_, 0) << "the host service, not the bare reload";
}

TEST_F(MicDriverInstallerTest, ADismissedPromptReportsNothingAndRestartsNothing) {
  // A dismissed prompt yields no text and no restart.
  runner_->dismiss();
  EXPECT_EQ(install(), std::nullopt);
  // A failed exit whose standard error mentions "canceled" is treated like a dismissed prompt.
  runner_->answer(failedWith("execution error: User canceled. (-128)\n"));
  EXPECT_EQ(install(), std::nullopt) << "the Part's own sign of a cancelled prompt";
  EXPECT_EQ(restarts_, 0);
}

TEST_F(MicDriverInstallerTest, FailuresReachTheUserAsStatusTexts) {
  // Standard error shorter than 160 characters is reported whole, trailing newline included.
  runner_->answer(failedWith("cannot install /usr/local/lib/orvella/Plug-Ins/HAL/OrvellaMic.driver: Read-only file system\n"));
  EXPECT_EQ(install(),
            "Driver install failed: cannot install /usr/local/lib/orvella/Plug-Ins/HAL/OrvellaMic.driver: Read-only file "
            "system\n");
  EXPECT_EQ(restarts_, 0);

  // A runner that could not launch the helper at all reports its launch error.
  PrivilegedRunResult unlaunchable;
  unlaunchable.launchError = "No such file or directory";
  runner_->answer(unlaunchable);
  EXPECT_EQ(install(), "Driver install failed: No such file or directory");
}

TEST_F(MicDriverInstallerTest, TheStatusCarriesTheFirst160CharactersOfStandardError) {
  // Each case shows one rule: 150 'a' plus 10 'b' make the first 160 characters; 160 "é" are 320
  // bytes; 160 "e" plus an accent are 320 code points; spaces stay; invalid UTF-8 and empty text
  // give only the prefix.
  struct Case {
    const char* name;
    std::string standardError;
    std::string expected;
  } cases[] = {
      {"300 characters", std::string(150, 'a') + std::string(150, 'b'),
       "Driver install failed: " + std::string(150, 'a') + std::string(10, 'b')},
      {"characters, not bytes", repeated("\u00e9", 200), "Driver install failed: " + repeated("\u00e9", 160)},
      {"a character of several code points counts once", repeated("e\u0301", 170),
       "Driver install failed: " + repeated("e\u0301", 160)},
      {"no trimming", "  spaced out  \n", "Driver install failed:   spaced out  \n"},
      {"not UTF-8", std::string("bad \xff\xfe bytes"), "Driver install failed: "},
      {"empty", "", "Driver install failed: "},
  };
  // failureText() is static and is tested directly on hand-made results.
  for (const auto& c : cases) {
    EXPECT_EQ(MicDriverInstaller::failureText(failedWith(c.standardError)), c.expected) << c.name;
  }
}

TEST_F(MicDriverInstallerTest, ANewerCarriedDriverIsOfferedAsAnUpdate) {
  fs::path installedBundle = plugIns_ / "OrvellaMic.driver";
  writeInfoPlist(installedBundle, versionString("1.9"));
  // Carried "1.10" against installed "1.9": 10 > 9, so an update is offered.
  EXPECT_TRUE(installer().updateAvailable(true)) << "1.10 is newer than 1.9";
  EXPECT_FALSE(installer().updateAvailable(false)) << "not installed: never";

  writeInfoPlist(installedBundle, versionString("1.10"));
  EXPECT_FALSE(installer().updateAvailable(true)) << "the same version";
  // A <real> value is not a string, so no version can be read.
  writeInfoPlist(installedBundle, "<key>CFBundleShortVersionString</key><real>1.2</real>");
  EXPECT_FALSE(installer().updateAvailable(true)) << "a number, not a string";
  writeInfoPlist(installedBundle, "");
  EXPECT_FALSE(installer().updateAvailable(true)) << "no version";
  // Without an installed bundle, there is nothing to update.
  fs::remove_all(installedBundle);
  EXPECT_FALSE(installer().updateAvailable(true)) << "no Info.plist";

  writeInfoPlist(installedBundle, versionString("1.0"));
  // With the carried bundle gone, carriedDriver() finds nothing, whatever is installed.
  fs::remove_all(carried_);
  EXPECT_FALSE(installer().carriedDriver());
  EXPECT_FALSE(installer().updateAvailable(true)) << "nothing carried";
}

// The cases: "1.02" beats "1.1" because 2 > 1, "1.002" equals "1.2" after zero-stripping, "1.0b2"
// beats "1.0b1", and the empty string loses.
TEST(MicDriverVersionTest, ComparesRunsOfDigitsByValue) {
  struct Case {
    const char* carried;
    const char* installed;
    bool newer;
  } cases[] = {
      {"1.10", "1.9", true}, {"1.9", "1.10", false}, {"1.2", "1.2", false},     {"1.0.1", "1.0", true},
      {"1.0", "1.0.1", false}, {"2", "10", false},   {"1.02", "1.1", true},     {"1.002", "1.2", false},
      {"1.0b2", "1.0b1", true}, {"1.0b", "1.0a", true}, {"", "1.0", false},
  };
  // isNewerVersion() is true only when the carried version compares strictly greater.
  for (const auto& c : cases) {
    EXPECT_EQ(MicDriverInstaller::isNewerVersion(c.carried, c.installed), c.newer) << c.carried << " vs " << c.installed;
  }
}

}  // namespace
}  // namespace orvella
