/*
 * Installs the driver bundle carried inside the application and checks whether it needs an update.
 * The constructor fills empty Environment fields with system defaults, and the queries derive all
 * paths from appBundle and plugInFolder. install() builds the helper command and runs it through
 * the privilege runner on its own serial queue. It turns the run's result into an optional failure
 * text and, after a successful copy, either restarts the audio server or asks the host service to
 * run. The outcome is posted to the main queue. Versions are compared by runs of digits by value,
 * and failure texts are cut to 160 user-visible characters.
 */
#include "app/audio/MicDriverInstaller.h"

#include <QStringDecoder>
#include <QTextBoundaryFinder>

#include <cctype>

#include "platform/audioserver/AudioServerService.h"
#include "platform/audioserver/SystemPlugInFolder.h"
#include "platform/bundle/Bundle.h"
#include "platform/runtime/Dispatch.h"

namespace orvella {
namespace {

// The most user-visible characters of standard error that a failure text carries.
constexpr int kStatusCharacters = 160;

// The bytes as UTF-8 text; the empty text when they are not valid UTF-8.
QString decodedUTF8(const std::string& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  QString text = decoder(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  return decoder.hasError() ? QString() : text;
}

// The first `count` characters (as the user sees them, not bytes or code points) of the text.
QString firstCharacters(const QString& text, int count) {
  // Counts grapheme clusters, so "e" plus a combining accent is one character and an "é" of two
  // UTF-8 bytes is one.
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype end = 0;
  for (int n = 0; n < count && end < text.size(); ++n) {
    const qsizetype next = finder.toNextBoundary();
    // A negative boundary means no further boundary exists, so the text is taken up to its end.
    end = next < 0 ? text.size() : next;
  }
  return text.left(end);
}

// Compares two runs of digits by value.
int compareDigits(std::string_view a, std::string_view b) {
  // Leading zeros are dropped. For an all-zero run, find_first_not_of gives npos, the min caps it
  // at the size and the run becomes empty, so "00" equals "0".
  a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
  b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
  // Without leading zeros, the longer run is the larger number: "10" beats "2".
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int c = a.compare(b);
  // Runs of equal length compare digit by digit. For example, "02" against "1" becomes "2" against
  // "1", giving 1.
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compareNumerically(std::string_view a, std::string_view b) {
  auto isDigit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  std::size_t i = 0, j = 0;
  // Both strings are walked in step: a digit run on each side is compared as a whole, anything
  // else one byte at a time.
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      std::size_t ie = i, je = j;
      while (ie < a.size() && isDigit(a[ie])) ++ie;
      while (je < b.size() && isDigit(b[je])) ++je;
      // Equal runs such as "002" and "2" compare as equal, and the walk continues after both runs.
      if (int c = compareDigits(a.substr(i, ie - i), b.substr(j, je - j))) return c;
      i = ie;
      j = je;
    } else {
      // Differing non-digit bytes, or a digit against a non-digit, decide by unsigned byte value:
      // "1.0b" is newer than "1.0a".
      if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
      ++i;
      ++j;
    }
  }
  // When one string runs out first, the longer one is newer: "1.0.1" beats "1.0", and "" loses to
  // "1.0".
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

}  // namespace

MicDriverInstaller::MicDriverInstaller(Environment environment) : environment_(std::move(environment)) {
  // Without a main bundle, appBundle stays empty and carriedDriver() and carriedHost() report
  // none.
  if (environment_.appBundle.empty()) {
    if (auto bundle = Bundle::main()) environment_.appBundle = bundle->path();
  }
  if (environment_.plugInFolder.empty()) environment_.plugInFolder = audioserver::kSystemPlugInFolder;
  if (!environment_.runner) environment_.runner = privilege::PrivilegeRunner::system();
  if (!environment_.restartAudioServer) {
    environment_.restartAudioServer = [] { audioserver::AudioServerService::reloadDrivers(); };
  }
  // The default host service comes from AudioHostService::shared(); when that gives none,
  // install() falls back to restartAudioServer.
  if (!environment_.audioHost) environment_.audioHost = audioserver::AudioHostService::shared();
}

std::optional<std::filesystem::path> MicDriverInstaller::carriedDriver() const {
  if (environment_.appBundle.empty()) return std::nullopt;
  const auto bundle = environment_.appBundle / "Contents" / "Resources" / "OrvellaMic.driver";
  std::error_code ec;
  // The error_code overload turns a missing path or a filesystem error into "none" instead of an
  // exception.
  if (!std::filesystem::is_directory(bundle, ec)) return std::nullopt;
  return bundle;
}

std::optional<std::filesystem::path> MicDriverInstaller::carriedHost() const {
  if (environment_.appBundle.empty()) return std::nullopt;
  const auto host = environment_.appBundle / "Contents" / "MacOS" / audioserver::AudioHostInstallation::kHostName;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(host, ec)) return std::nullopt;
  return host;
}

std::vector<std::string> MicDriverInstaller::helperCommand(const std::filesystem::path& carried) const {
  std::vector<std::string> command{(environment_.appBundle / "Contents" / "MacOS" / kHelperName).string(),
                                   carried.string()};
  // The host's path is passed as a third argument only when the bundle has it as a regular file.
  if (auto host = carriedHost()) command.push_back(host->string());
  return command;
}

void MicDriverInstaller::install(const std::filesystem::path& carried, Completion done) const {
  // Each path is a separate argument, with no quoting, so quotes, $() or backticks in folder names
  // reach the helper unchanged.
  auto command = helperCommand(carried);
  // A queue of its own, not the shared pool: the prompt may wait for minutes, and installations
  // started meanwhile must not starve the pool's other work. The task holds the queue, since the
  // last handle going away waits for the queue's work.
  rt::DispatchQueue queue("orvella.driverinstall");
  // The task captures copies of everything it needs, so it does not depend on the installer object
  // living on.
  queue.async([queue, runner = environment_.runner, restart = environment_.restartAudioServer,
               audioHost = environment_.audioHost, installed = installedInfoPlist(), command = std::move(command),
               done = std::move(done)]() mutable {
    std::error_code ec;
    // Checked before the helper runs, because a successful copy creates Info.plist either way; its
    // presence decides between the updated and installed occasions.
    const bool update = std::filesystem::exists(installed, ec);
    const auto result = runner->run(command);
    auto failure = failureText(result);
    // Only a launched run that exits 0 counts as a copy; only then is the server restarted or the
    // host asked to run.
    if (!result.launchError && result.exitStatus == 0) {
      // Without a host service, the bare restart callback runs.
      if (!audioHost) {
        restart();
      } else if (auto why = audioHost->ensureRunning(update ? audioserver::AudioHostService::Occasion::updated
                                                            : audioserver::AudioHostService::Occasion::installed)) {
        // A host that cannot run replaces the success with its reason, behind the same prefix as
        // other failures.
        failure = "Driver install failed: " + *why;
      }
    }
    // The completion always runs on the main queue, whether the run succeeded or failed.
    rt::DispatchQueue::main().async([done = std::move(done), failure = std::move(failure)]() mutable {
      done(std::move(failure));
    });
  });
}

bool MicDriverInstaller::startAudioServer(Completion done) const {
  std::error_code ec;
  // Returns false, and never calls `done`, when no host service exists or the driver's Info.plist
  // is not installed.
  if (!environment_.audioHost || !std::filesystem::exists(installedInfoPlist(), ec)) return false;
  rt::DispatchQueue queue("orvella.driverinstall");
  queue.async([queue, audioHost = environment_.audioHost, done = std::move(done)]() mutable {
    std::optional<std::string> failure;
    // At start-up the host is asked to run for the launch occasion; its reason, if any, becomes
    // the failure text.
    if (auto why = audioHost->ensureRunning(audioserver::AudioHostService::Occasion::launch)) {
      failure = "Driver install failed: " + *why;
    }
    rt::DispatchQueue::main().async([done = std::move(done), failure = std::move(failure)]() mutable {
      done(std::move(failure));
    });
  });
  return true;
}

std::optional<std::string> MicDriverInstaller::failureText(const privilege::PrivilegedRunResult& result) {
  // A launch error is reported first, whatever the exit status says.
  if (result.launchError) return "Driver install failed: " + *result.launchError;
  // Success and a dismissed prompt produce no text.
  if (result.exitStatus == 0 || result.dismissed) return std::nullopt;
  const QString error = decodedUTF8(result.standardError);
  // An exit that mentions "canceled" in standard error is treated as a cancelled prompt, not a
  // failure.
  if (error.contains(QStringLiteral("canceled"))) return std::nullopt;
  // Standard error is neither trimmed nor stripped. Invalid UTF-8 decodes to the empty text,
  // leaving only the prefix.
  return "Driver install failed: " + firstCharacters(error, kStatusCharacters).toStdString();
}

std::filesystem::path MicDriverInstaller::installedInfoPlist() const {
  return environment_.plugInFolder / "OrvellaMic.driver" / "Contents" / "Info.plist";
}

bool MicDriverInstaller::updateAvailable(bool virtualMicInstalled) const {
  // Each missing piece (not installed, nothing carried, an unreadable version) ends in false
  // rather than offering an update.
  if (!virtualMicInstalled) return false;
  const auto carried = carriedDriver();
  if (!carried) return false;
  const auto carriedVersion = driverShortVersion(*carried / "Contents" / "Info.plist");
  if (!carriedVersion) return false;
  const auto installedVersion = driverShortVersion(installedInfoPlist());
  if (!installedVersion) return false;
  return isNewerVersion(*carriedVersion, *installedVersion);
}

std::optional<std::string> MicDriverInstaller::driverShortVersion(const std::filesystem::path& infoPlist) {
  const auto info = PropertyList::read(infoPlist);
  const PropertyList* version = info ? info->find("CFBundleShortVersionString") : nullptr;
  // A version that exists but is not a string, such as a <real>, counts as missing.
  if (!version || !version->asString()) return std::nullopt;
  return *version->asString();
}

bool MicDriverInstaller::isNewerVersion(std::string_view carried, std::string_view installed) {
  // Strictly newer: equal versions are not an update.
  return compareNumerically(carried, installed) > 0;
}

}  // namespace orvella
