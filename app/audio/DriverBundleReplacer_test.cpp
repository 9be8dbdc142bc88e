// The privileged copy: a staged copy that replaces the installed bundle in one rename, refusing
// symbolic links, leaving the installed driver alone when anything fails; and the helper program
// that runs it.
#include "app/audio/DriverBundleReplacer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "platform/privilege/ChildProcess.h"

namespace orvella {
namespace {

namespace fs = std::filesystem;

// The whole file as a string, or empty when it cannot be opened.
std::string readFile(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class DriverBundleReplacerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X's in place, so pattern must be a writable string.
    std::string pattern = (fs::temp_directory_path() / "orvella-replacer-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    // Quotes, an apostrophe and spaces in the source path make each copy and each helper run
    // handle such names.
    source_ = root_ / "My \"Apps\"" / "it's here" / "Orvella.app" / "Contents" / "Resources" / "OrvellaMic.driver";
    writeBundle(source_, "2.0");
    // The plug-in folder does not exist yet, so replace has to create both Plug-Ins and HAL.
    folder_ = root_ / "Plug-Ins" / "HAL";
  }
  void TearDown() override { fs::remove_all(root_); }

  static void writeBundle(const fs::path& bundle, const std::string& version) {
    fs::create_directories(bundle / "Contents" / "MacOS");
    std::ofstream(bundle / "Contents" / "Info.plist") << "<plist><dict><key>CFBundleShortVersionString</key><string>"
                                                      << version << "</string></dict></plist>";
    std::ofstream(bundle / "Contents" / "MacOS" / "OrvellaMic") << "driver " << version;
    // The source binary is owner-only; the installed copy must still come out as 0755.
    fs::permissions(bundle / "Contents" / "MacOS" / "OrvellaMic", fs::perms(0700));
  }
  fs::path installed() const { return folder_ / "OrvellaMic.driver"; }
  // Nothing but the installed bundle is left in the folder (no staging folder).
  std::vector<std::string> folderEntries() const {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(folder_)) names.push_back(e.path().filename().string());
    return names;
  }

  fs::path root_, source_, folder_;
};

TEST_F(DriverBundleReplacerTest, InstallsACopyWithPlainPermissions) {
  // Root ownership is requested only when the test runs as root, and only then is it checked.
  EXPECT_EQ(DriverBundleReplacer::replace(source_, folder_, geteuid() == 0), std::nullopt);
  EXPECT_EQ(readFile(installed() / "Contents" / "MacOS" / "OrvellaMic"), "driver 2.0");
  EXPECT_EQ(folderEntries(), std::vector<std::string>{"OrvellaMic.driver"});
  struct stat st;
  ASSERT_EQ(stat((installed() / "Contents" / "MacOS" / "OrvellaMic").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u) << "executable files 0755";
  ASSERT_EQ(stat((installed() / "Contents" / "Info.plist").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ASSERT_EQ(stat(installed().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  if (geteuid() == 0) {
    EXPECT_EQ(st.st_uid, 0u);
  }
}

TEST_F(DriverBundleReplacerTest, CreatesTheMissingPlugInFoldersReadableByTheUsersAudioServerWhateverTheUmask) {
  // A 077 umask would make newly created folders owner-only; the created plug-in folders must
  // still be 0755.
  const mode_t previous = umask(077);
  const auto error = DriverBundleReplacer::replace(source_, folder_, false);
  umask(previous);
  ASSERT_EQ(error, std::nullopt);
  for (const fs::path& created : {folder_.parent_path(), folder_}) {
    struct stat st;
    ASSERT_EQ(stat(created.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << created;
  }
  struct stat st;
  ASSERT_EQ(stat(root_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u) << "a folder that existed keeps its permissions";
}

TEST_F(DriverBundleReplacerTest, ReplacesTheInstalledCopyWhole) {
  writeBundle(installed(), "1.0");
  // A file that only the old version has. Its absence afterwards shows the bundle was replaced,
  // not merged.
  std::ofstream(installed() / "Contents" / "stale") << "from the old version";
  EXPECT_EQ(DriverBundleReplacer::replace(source_, folder_, false), std::nullopt);
  EXPECT_EQ(readFile(installed() / "Contents" / "MacOS" / "OrvellaMic"), "driver 2.0");
  EXPECT_FALSE(fs::exists(installed() / "Contents" / "stale"));
  EXPECT_EQ(folderEntries(), std::vector<std::string>{"OrvellaMic.driver"});
}

TEST_F(DriverBundleReplacerTest, RefusesSymbolicLinksAndKeepsTheInstalledDriver) {
  writeBundle(installed(), "1.0");
  const fs::path secret = root_ / "secret";
  std::ofstream(secret) << "not for the plug-in folder";

  // A link inside the bundle passes the top-level checks and is refused during the staged copy.
  fs::create_symlink(secret, source_ / "Contents" / "Resources");
  auto error = DriverBundleReplacer::replace(source_, folder_, false);
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("symbolic link"), std::string::npos) << *error;
  EXPECT_EQ(readFile(installed() / "Contents" / "MacOS" / "OrvellaMic"), "driver 1.0");
  EXPECT_EQ(folderEntries(), std::vector<std::string>{"OrvellaMic.driver"}) << "the staging folder is gone";
  fs::remove(source_ / "Contents" / "Resources");

  const fs::path linkedBundle = root_ / "Linked.driver";
  // A link to the bundle itself is refused by the first lstat, before anything is opened.
  fs::create_directory_symlink(source_, linkedBundle);
  error = DriverBundleReplacer::replace(linkedBundle, folder_, false);
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, "refusing a symbolic link: " + linkedBundle.string());
  EXPECT_EQ(readFile(installed() / "Contents" / "MacOS" / "OrvellaMic"), "driver 1.0");
}

TEST_F(DriverBundleReplacerTest, AFailedCopyLeavesTheInstalledDriverAsItWas) {
  writeBundle(installed(), "1.0");
  // A named pipe is neither a file nor a folder, so the staged copy fails after staging began.
  ASSERT_EQ(mkfifo((source_ / "Contents" / "pipe").c_str(), 0600), 0);
  auto error = DriverBundleReplacer::replace(source_, folder_, false);
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("neither a file nor a folder"), std::string::npos) << *error;
  EXPECT_EQ(readFile(installed() / "Contents" / "MacOS" / "OrvellaMic"), "driver 1.0");
  EXPECT_EQ(folderEntries(), std::vector<std::string>{"OrvellaMic.driver"});

  // A source that does not exist fails at lstat.
  EXPECT_TRUE(DriverBundleReplacer::replace(root_ / "missing.driver", folder_, false));
  fs::remove_all(source_ / "Contents");
  // A Contents folder without Info.plist fails the bundle check.
  fs::create_directories(source_ / "Contents");
  EXPECT_NE(DriverBundleReplacer::replace(source_, folder_, false).value_or("").find("no Contents/Info.plist"),
            std::string::npos);
  EXPECT_EQ(readFile(installed() / "Contents" / "MacOS" / "OrvellaMic"), "driver 1.0");
}

// The helper program as pkexec runs it: the bundle's path as its only argument.
class InstallDriverHelperTest : public DriverBundleReplacerTest {
 protected:
  privilege::ChildProcessResult runHelper(std::vector<std::string> arguments) {
    // The helper's own path goes first, as argv[0].
    arguments.insert(arguments.begin(), ORVELLA_INSTALL_DRIVER_HELPER);
    return privilege::ChildProcess::run(arguments);
  }
};

TEST_F(InstallDriverHelperTest, InstallsTheBundleItIsGiven) {
  // --plugin-folder directs the install to the temporary folder.
  auto r = runHelper({"--plugin-folder", folder_.string(), source_.string()});
  EXPECT_EQ(r.exitStatus, 0) << r.standardError;
  EXPECT_EQ(readFile(installed() / "Contents" / "MacOS" / "OrvellaMic"), "driver 2.0");
}

TEST_F(InstallDriverHelperTest, ReportsAFailureOnStandardError) {
  auto r = runHelper({"--plugin-folder", folder_.string(), (root_ / "missing.driver").string()});
  EXPECT_EQ(r.exitStatus, 1);
  // Exit status 1 carries the replacer's message, with errno's description, as a single line.
  EXPECT_EQ(r.standardError, "cannot open " + (root_ / "missing.driver").string() + ": No such file or directory\n");
}

TEST_F(InstallDriverHelperTest, AWrongCommandLineInstallsNothing) {
  const std::string p = folder_.string(), h = (root_ / "AudioHost").string(), u = (root_ / "units").string();
  const std::string bundle = source_.string(), host = (root_ / "host").string();
  // Each list breaks one rule: no arguments, too many paths, a host without its folders, a host
  // folder without a unit folder, no plug-in folder, a repeated option, or an unknown option.
  const std::vector<std::vector<std::string>> wrong = {
      {},
      {"--plugin-folder", p, bundle, host, host},
      {"--plugin-folder", p, bundle, host},  // a host needs all three folders
      {"--plugin-folder", p, "--host-folder", h, bundle, host},
      {"--host-folder", h, "--unit-folder", u, bundle},  // no plug-in folder
      {"--plugin-folder", p, "--plugin-folder", p, bundle},
      {"--plugin-folder", p, "--bundle", bundle},
  };
  for (const auto& arguments : wrong) {
    std::string line;
    for (const auto& a : arguments) line += a + " ";
    SCOPED_TRACE(line);
    const auto r = runHelper(arguments);
    // Exit status 2 and a usage message mean the command line was refused before any work began.
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_EQ(r.standardError.rfind("usage: ", 0), 0u) << r.standardError;
  }
  // Not even the plug-in folder was created.
  EXPECT_FALSE(fs::exists(folder_));
}

// The host and the system library beside it in the application bundle become the host folder;
// the user unit runs that installed host, never the application bundle's.
TEST_F(InstallDriverHelperTest, InstallsTheHostBesideTheDriverAndAUnitThatRunsTheInstalledHost) {
  const fs::path app = root_ / "My \"Apps\"" / "Orvella.app" / "Contents";
  fs::create_directories(app / "MacOS");
  fs::create_directories(app / "Frameworks");
  std::ofstream(app / "MacOS" / "orvella-audio-host") << "host 1";
  fs::permissions(app / "MacOS" / "orvella-audio-host", fs::perms(0700));
  std::ofstream(app / "Frameworks" / "liborvella_system.so") << "library 1";
  // Neither folder exists yet; the helper must create them.
  const fs::path hostFolder = root_ / "lib" / "AudioHost", units = root_ / "lib" / "systemd" / "user";
  auto install = [&](const fs::path& host) {
    return runHelper({"--plugin-folder", folder_.string(), "--host-folder", hostFolder.string(), "--unit-folder",
                      units.string(), source_.string(), host.string()});
  };

  auto r = install(app / "MacOS" / "orvella-audio-host");
  ASSERT_EQ(r.exitStatus, 0) << r.standardError;
  EXPECT_EQ(readFile(installed() / "Contents" / "MacOS" / "OrvellaMic"), "driver 2.0");
  EXPECT_EQ(readFile(hostFolder / "MacOS" / "orvella-audio-host"), "host 1");
  EXPECT_EQ(readFile(hostFolder / "Frameworks" / "liborvella_system.so"), "library 1");
  struct stat st;
  ASSERT_EQ(stat((hostFolder / "MacOS" / "orvella-audio-host").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(stat((units / "orvella-audio-host.service").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  const std::string unit = readFile(units / "orvella-audio-host.service");
  // ExecStart quotes the installed host and each argument, and passes the plug-in folder on to the
  // host.
  EXPECT_NE(unit.find("ExecStart=\"" + (hostFolder / "MacOS" / "orvella-audio-host").string() + "\" \"--plugin-folder\" \"" +
                      folder_.string() + "\"\n"),
            std::string::npos)
      << unit;
  EXPECT_EQ(unit.find("Orvella.app"), std::string::npos) << "the unit names the installed host, not the bundle";

  // An update replaces the host whole; a host that is a link is refused and leaves all as it was.
  std::ofstream(app / "MacOS" / "orvella-audio-host") << "host 2";
  r = install(app / "MacOS" / "orvella-audio-host");
  ASSERT_EQ(r.exitStatus, 0) << r.standardError;
  EXPECT_EQ(readFile(hostFolder / "MacOS" / "orvella-audio-host"), "host 2");
  fs::create_symlink(app / "MacOS" / "orvella-audio-host", root_ / "linked-host");
  // The driver source moves to 3.0, so a driver installed despite the refused host would show.
  writeBundle(source_, "3.0");
  r = install(root_ / "linked-host");
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.standardError, "refusing a symbolic link: " + (root_ / "linked-host").string() + "\n");
  EXPECT_EQ(readFile(hostFolder / "MacOS" / "orvella-audio-host"), "host 2");
  // The driver is still 2.0, so the refused host stopped the whole install.
  EXPECT_EQ(readFile(installed() / "Contents" / "MacOS" / "OrvellaMic"), "driver 2.0");
  // Nothing staged is left behind.
  std::vector<std::string> left;
  for (const auto& folder : {hostFolder.parent_path(), units}) {
    for (auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  // Only installed entries remain under lib and in the unit folder; a leftover staging folder
  // would show up here.
  EXPECT_EQ(left, (std::vector<std::string>{"AudioHost", "orvella-audio-host.service", "systemd"}));
}

TEST_F(InstallDriverHelperTest, UnderPkexecThePlugInFolderCannotBeChosen) {
  ::setenv("PKEXEC_UID", "1000", 1);
  auto r = runHelper({"--plugin-folder", folder_.string(), source_.string()});
  ::unsetenv("PKEXEC_UID");
  EXPECT_EQ(r.exitStatus, 2);
  EXPECT_FALSE(fs::exists(folder_));
}

}  // namespace
}  // namespace orvella
