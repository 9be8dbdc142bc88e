/*
 * Carries out activation requests on the host's serial queue. A request is checked against the
 * bundle carried in the application, then installed into the extensions folder, or first offered
 * to the delegate as a replacement. The delegate's answer comes back on the request's queue, and
 * the install then hops back onto the host queue. Every outcome reaches the delegate through
 * fail() or finish(). Pending work holds the host only weakly, so work queued after the host is
 * gone is dropped.
 */
#include "platform/sysext/SystemExtensionHost.h"

#include <cctype>
#include <cstdlib>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/bundle/Bundle.h"

namespace orvella {
namespace {

constexpr const char* kBundleExtension = ".systemextension";

// The block copies the request's shared_ptr, which keeps the request alive until delivery. The
// delegate is looked up only then, so an answer to a delegate that is already gone is silently
// dropped.
void fail(const std::shared_ptr<SystemExtensionRequest>& request, int code, std::string description) {
  SystemExtensionError error{SystemExtensionError::kDomain, code, std::move(description)};
  request->queue().async([request, error] {
    if (auto d = request->delegate()) d->requestDidFail(*request, error);
  });
}

void finish(const std::shared_ptr<SystemExtensionRequest>& request, SystemExtensionRequestResult result) {
  request->queue().async([request, result] {
    if (auto d = request->delegate()) d->requestDidFinish(*request, result);
  });
}

// A key missing from the Info.plist becomes an empty string, never an absent value.
SystemExtensionProperties propertiesOf(const Bundle& bundle) {
  SystemExtensionProperties p;
  p.bundleIdentifier = bundle.infoString("CFBundleIdentifier").value_or("");
  p.bundleVersion = bundle.infoString("CFBundleVersion").value_or("");
  p.bundleShortVersionString = bundle.infoString("CFBundleShortVersionString").value_or("");
  return p;
}

// stat follows symlinks, so a link to an executable regular file counts; access checks execute
// permission for this process.
bool isExecutableFile(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// Rejects anything that could leave the extensions folder or hide as a working copy: "../escape"
// fails on its leading '.', "a/b" on the '/', while "com.example-ext_1" passes. The limit is 200
// characters.
bool isIdentifier(const std::string& id) {
  if (id.empty() || id.size() > 200 || id[0] == '.') return false;
  for (char c : id) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') return false;
  }
  return true;
}

}  // namespace

// Only absolute values are used: ORVELLA_SYSEXT_DIR="ext" is skipped, XDG_DATA_HOME="/data" gives
// /data/orvella/SystemExtensions, and with HOME unset too the result is
// /tmp/.local/share/orvella/SystemExtensions.
std::filesystem::path SystemExtensionHost::defaultExtensionsFolder() {
  if (const char* v = std::getenv(kFolderVariable); v && *v == '/') return v;
  if (const char* v = std::getenv("XDG_DATA_HOME"); v && *v == '/') return std::filesystem::path(v) / "orvella" / "SystemExtensions";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/tmp") / ".local" / "share" / "orvella" / "SystemExtensions";
}

// The constructor is private, so make_shared cannot reach it; the host must live in a shared_ptr
// for weak_from_this() to work.
std::shared_ptr<SystemExtensionHost> SystemExtensionHost::create(Configuration configuration) {
  return std::shared_ptr<SystemExtensionHost>(new SystemExtensionHost(std::move(configuration)));
}

// Members initialize in declaration order, so extensionsFolder_ is already set when supervisor_
// receives it.
SystemExtensionHost::SystemExtensionHost(Configuration configuration)
    : applicationBundle_(configuration.applicationBundle),
      extensionsFolder_(configuration.extensionsFolder.value_or(defaultExtensionsFolder())),
      supervisor_(extensionsFolder_, configuration.supervision) {
  // A failure to create the folder is ignored here; later filesystem calls report it through their
  // own error codes.
  std::error_code ec;
  std::filesystem::create_directories(extensionsFolder_, ec);
  ::chmod(extensionsFolder_.c_str(), 0700);
}

std::filesystem::path SystemExtensionHost::installedBundle(const std::string& identifier) const {
  return extensionsFolder_ / (identifier + kBundleExtension);
}

std::optional<bool> SystemExtensionHost::isInstalled(const std::string& identifier) const {
  // An invalid identifier answers false without building any path from it.
  if (!isIdentifier(identifier)) return false;
  auto executable = Bundle(installedBundle(identifier)).executablePath();
  return executable && isExecutableFile(*executable);
}

void SystemExtensionHost::submitRequest(const std::shared_ptr<SystemExtensionRequest>& request) {
  std::weak_ptr<SystemExtensionHost> weak = weak_from_this();
  queue_.async([weak, request] {
    if (auto self = weak.lock()) self->activate(request);
  });
}

void SystemExtensionHost::activate(const std::shared_ptr<SystemExtensionRequest>& request) {
  const std::string& id = request->identifier();
  std::optional<std::filesystem::path> app = applicationBundle_;
  if (!app) {
    if (auto main = Bundle::main()) app = main->path();
  }
  const std::filesystem::path source =
      app ? *app / "Contents" / "Library" / "SystemExtensions" / (id + kBundleExtension) : std::filesystem::path();
  std::error_code ec;
  // The identifier is validated before its text is joined into paths.
  if (!isIdentifier(id) || !app || !std::filesystem::is_directory(source, ec)) {
    fail(request, SystemExtensionError::extensionNotFound,
         "The extension \"" + id + "\" was not found in the application bundle.");
    return;
  }
  Bundle carried(source);
  auto executable = carried.executablePath();
  // The carried Info.plist must name the same identifier as the request; a bundle copied under
  // another name fails validation.
  if (carried.infoString("CFBundleIdentifier") != id || !executable || !isExecutableFile(*executable)) {
    fail(request, SystemExtensionError::validationFailed, "The extension \"" + id + "\" is not a valid system extension.");
    return;
  }
  const std::filesystem::path installed = installedBundle(id);
  if (!std::filesystem::is_directory(installed, ec)) {
    install(request, source, false);
    return;
  }
  // An installed copy: the delegate decides on the request's queue whether it is replaced.
  const SystemExtensionProperties existing = propertiesOf(Bundle(installed));
  const SystemExtensionProperties replacement = propertiesOf(carried);
  std::weak_ptr<SystemExtensionHost> weak = weak_from_this();
  // The replacement question runs on the request's queue, the thread the delegate expects. With no
  // delegate, the answer is cancel.
  request->queue().async([weak, request, source, existing, replacement] {
    auto delegate = request->delegate();
    const auto action = delegate ? delegate->actionForReplacingExtension(*request, existing, replacement)
                                 : SystemExtensionReplacementAction::cancel;
    auto self = weak.lock();
    if (!self) return;
    if (action != SystemExtensionReplacementAction::replace) {
      fail(request, SystemExtensionError::requestCanceled, "The request was canceled.");
      return;
    }
    // Returning to queue_ keeps installs serialized with other requests.
    self->queue_.async([weak, request, source] {
      if (auto s = weak.lock()) s->install(request, source, true);
    });
  });
}

void SystemExtensionHost::install(const std::shared_ptr<SystemExtensionRequest>& request,
                                  const std::filesystem::path& source, bool replacing) {
  const std::string& id = request->identifier();
  const std::filesystem::path installed = installedBundle(id);
  // For id "a.b" the working copies are ".a.b.systemextension.new" and ".old". Their leading dot
  // makes launchInstalledExtensions skip them.
  const std::filesystem::path incoming = extensionsFolder_ / ("." + id + kBundleExtension + ".new");
  const std::filesystem::path outgoing = extensionsFolder_ / ("." + id + kBundleExtension + ".old");
  std::error_code ec;
  // Leftovers from an interrupted attempt are removed so the copy starts from an empty target.
  std::filesystem::remove_all(incoming, ec);
  std::filesystem::remove_all(outgoing, ec);
  std::filesystem::copy(source, incoming, std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks, ec);
  // The running instance ends before its files move, while it can still be told by its path.
  if (!ec && replacing) {
    if (auto running = Bundle(installed).executablePath()) supervisor_.stop(id, *running);
  }
  // The installed copy is moved aside first because renaming a directory onto an existing
  // non-empty one fails; only then can the new copy take its name.
  if (!ec && std::filesystem::exists(installed)) std::filesystem::rename(installed, outgoing, ec);
  if (!ec) std::filesystem::rename(incoming, installed, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove_all(incoming, ignored);
    fail(request, SystemExtensionError::unknown, "The extension could not be installed: " + ec.message());
    return;
  }
  // The old copy is deleted only after the new one is in place.
  std::filesystem::remove_all(outgoing, ec);
  // The stand-in grants the user's approval; the system would ask first.
  if (auto executable = Bundle(installed).executablePath()) supervisor_.keepRunning(id, *executable);
  finish(request, SystemExtensionRequestResult::completed);
}

void SystemExtensionHost::launchInstalledExtensions() {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(extensionsFolder_, ec), end; !ec && it != end; it.increment(ec)) {
    const auto& path = it->path();
    // stem() of "a.b.systemextension" is "a.b", the identifier. keepRunning adopts an instance
    // that is already running instead of starting another.
    if (path.extension() != kBundleExtension || path.filename().string()[0] == '.') continue;
    Bundle bundle(path);
    auto executable = bundle.executablePath();
    if (executable && isExecutableFile(*executable)) supervisor_.keepRunning(path.stem().string(), *executable);
  }
}

std::shared_ptr<SystemExtensionManager> SystemExtensionManager::shared() {
  // The function-local static is initialized once, even with concurrent callers. The heap pointer
  // is never deleted, so the manager outlives static destruction. The first call also starts every
  // installed extension.
  static auto* manager = new std::shared_ptr<SystemExtensionManager>([] {
    auto host = SystemExtensionHost::create({});
    host->launchInstalledExtensions();
    return host;
  }());
  return *manager;
}

}  // namespace orvella
