/*
 * Keeps the main program's view of the camera extension and drives its activation. start() sends
 * the sink connection's reports to the main queue, looks once for the extension's device, starts
 * the 2 s consumer poll and may submit a re-activation. The request delegate answers record the
 * activated build in the defaults and start a publish check, which looks for the device once a
 * second. awaitingDevice_ and publishChecksRunning_ are shared by the poll and the publish check,
 * so only one of them acts on a newly found device. Each setter emits its own signal and then
 * changed(), and only when the value really changes.
 */
#include "app/video/VirtualCameraManager.h"

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "app/shell/DebugLog.h"
#include "platform/sysext/CodeSignature.h"

namespace orvella {

namespace {
constexpr double kConsumerPollInterval = 2.0;
// publishCheck looks at attempts 1 to 9: attempt 1 runs at once, and each of the eight 1 s sleeps
// leads to one more look.
constexpr int kPublishChecks = 8;
constexpr const char* kInstallEntitlement = "com.apple.developer.system-extension.install";
}  // namespace

bool VirtualCameraManager::canInstallExtension() {
  // A function-local static, so the entitlement is read once per process; a missing or unreadable
  // entitlement counts as false.
  static const bool value = CodeSignature::booleanEntitlement(kInstallEntitlement).value_or(false);
  return value;
}

std::optional<std::int64_t> VirtualCameraManager::parseBuildNumber(const std::string& text) {
  // Skips one leading sign, then accepts only digits: "+42" gives 42 and "-3" gives -3, while "",
  // "-" and "1.2" give none.
  std::size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  if (i == text.size()) return std::nullopt;
  for (std::size_t k = i; k < text.size(); ++k) {
    if (text[k] < '0' || text[k] > '9') return std::nullopt;
  }
  // strtoll sets errno only when it fails, so it is cleared first; a 20-digit value then shows up
  // as ERANGE and gives none.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno == ERANGE || *end) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

std::int64_t VirtualCameraManager::extensionBuild(const Bundle& application) {
  Bundle extension(application.path() / "Contents" / "Library" / "SystemExtensions" /
                   (std::string(kExtensionIdentifier) + ".systemextension"));
  auto text = extension.infoString("CFBundleVersion");
  // A missing CFBundleVersion or a value that does not parse gives 0, which
  // extensionBuildIsKnown() treats as unknown.
  if (!text) return 0;
  return parseBuildNumber(*text).value_or(0);
}

std::int64_t VirtualCameraManager::bundledExtensionBuild() {
  static const std::int64_t value = [] {
    auto app = Bundle::main();
    return app ? extensionBuild(*app) : std::int64_t{0};
  }();
  return value;
}

// defaults_ is a reference, so a DefaultsStore passed in must outlive the manager. The value_or
// arguments are evaluated even when the environment supplies a value.
VirtualCameraManager::VirtualCameraManager(Environment environment)
    : defaults_(environment.defaults ? *environment.defaults : DefaultsStore::standard()),
      extensionManager_(environment.extensionManager ? environment.extensionManager : SystemExtensionManager::shared()),
      canInstall_(environment.canInstallExtension.value_or(canInstallExtension())),
      bundledBuild_(environment.bundledExtensionBuild.value_or(bundledExtensionBuild())),
      sink_(std::make_unique<VirtualCameraSinkConnection>(environment.mediaSystem ? environment.mediaSystem
                                                                                  : MediaIOSystem::shared())) {}

VirtualCameraManager::~VirtualCameraManager() = default;

std::shared_ptr<VirtualCameraManager> VirtualCameraManager::create() { return create(Environment{}); }

std::shared_ptr<VirtualCameraManager> VirtualCameraManager::create(Environment environment) {
  // start() calls weak_from_this and shared_from_this, so a shared_ptr must own the manager before
  // start() runs; this is why the constructor is private.
  std::shared_ptr<VirtualCameraManager> manager(new VirtualCameraManager(std::move(environment)));
  manager->start();
  return manager;
}

void VirtualCameraManager::start() {
  std::weak_ptr<VirtualCameraManager> weak = weak_from_this();
  // The weak capture lets a report that arrives after the manager is gone do nothing.
  sink_->setConnectionChanged([weak](bool connected) {
    rt::DispatchQueue::main().async([weak, connected] {
      if (auto self = weak.lock()) self->setSinkConnected(connected);
    });
  });
  // A device that is already published settles everything, and any restart flag left over from an
  // earlier run is cleared.
  if (sink_->findDevice()) {
    setStatus(VirtualCameraStatus::installed());
    defaults_.setBool(kRestartPendingKey, false);
  } else {
    // The host may have started the installed extension a moment ago: installed it is, and the
    // poll waits for its device.
    if (extensionManager_->isInstalled(kExtensionIdentifier).value_or(false)) setStatus(VirtualCameraStatus::installed());
    if (defaults_.boolForKey(kRestartPendingKey)) setPendingRestart(true);
    // The poll's deviceSeen() keeps looking until the device appears.
    awaitingDevice_ = true;
  }
  consumerTimer_ = std::make_unique<rt::RepeatingTimer>(rt::DispatchQueue::main(), rt::seconds(kConsumerPollInterval),
                                                        rt::weakly(shared_from_this(), [](VirtualCameraManager& m) {
                                                          m.pollConsumers();
                                                        }));
  consumerTimer_->start();
  // Runs last because it reads status_, which the device check above has just set.
  reactivateIfUpdated();
}

void VirtualCameraManager::send(const PixelBufferRef& buffer, MediaTime presentationTime) {
  sink_->send(buffer, presentationTime);
}

void VirtualCameraManager::installExtension() {
  setStatus(VirtualCameraStatus::installing());
  auto request = SystemExtensionRequest::activationRequest(kExtensionIdentifier, rt::DispatchQueue::main());
  request->setDelegate(std::static_pointer_cast<SystemExtensionRequestDelegate>(shared_from_this()));
  extensionManager_->submitRequest(request);
}

bool VirtualCameraManager::deviceSeen() {
  // Once the device has been seen, later polls skip the search completely.
  if (!awaitingDevice_) return true;
  // Leaves a new device to the running publish check, so the restart flag is not cleared twice by
  // two callers.
  if (publishChecksRunning_ > 0) return false;  // an activation's own check looks for it now
  if (!sink_->findDevice()) return false;
  awaitingDevice_ = false;
  DebugLog::log("vcam: extension device published");
  if (status_.kind() == VirtualCameraStatus::Kind::notInstalled) setStatus(VirtualCameraStatus::installed());
  if (status_.kind() == VirtualCameraStatus::Kind::installed && pendingRestart_) {
    setPendingRestart(false);
    defaults_.setBool(kRestartPendingKey, false);
  }
  return true;
}

void VirtualCameraManager::pollConsumers() {
  // An extension whose device is not there yet has no watchers to count.
  if (!deviceSeen()) {
    if (consumerActive_) setConsumerActive(false);
    return;
  }
  // Only the installed status counts watchers; any other status turns consumerActive off.
  if (status_.kind() == VirtualCameraStatus::Kind::installed) {
    // Unknown counts as watched, so that the camera stays in use.
    const bool active = sink_->cameraDeviceIsRunningSomewhere().value_or(true);
    if (active != consumerActive_) {
      setConsumerActive(active);
      DebugLog::log(std::string("vcam consumers: ") + (active ? "active" : "none"));
    }
  } else if (consumerActive_) {
    setConsumerActive(false);
  }
}

// Example: bundled build 12, activated 11, nothing attempted, status installed: attempted becomes
// 12 and a request is submitted. On the next start attempted 12 >= 12, so no new try happens even
// if that request failed. With no activated record and an installed extension, only build 12 is
// recorded.
void VirtualCameraManager::reactivateIfUpdated() {
  if (!canInstall_) return;
  const std::int64_t build = bundledBuild_;
  if (build < 1) return;
  std::optional<std::int64_t> activated;
  if (auto v = defaults_.value(kLastActivatedBuildKey); v && std::holds_alternative<std::int64_t>(*v)) {
    activated = std::get<std::int64_t>(*v);
  }
  const bool installed = status_.kind() == VirtualCameraStatus::Kind::installed;
  if (!activated) {
    // A working extension whose build was never recorded counts as current.
    if (installed) defaults_.setInteger(kLastActivatedBuildKey, build);
    return;
  }
  if (!installed) return;
  std::optional<std::int64_t> attempted;
  if (auto v = defaults_.value(kLastAttemptedBuildKey); v && std::holds_alternative<std::int64_t>(*v)) {
    attempted = std::get<std::int64_t>(*v);
  }
  // Each carried build is tried automatically at most once, even when that try fails.
  if (*activated >= build || (attempted && *attempted >= build)) return;
  defaults_.setInteger(kLastAttemptedBuildKey, build);
  autoReactivating_ = true;
  DebugLog::log("vcam: bundled extension " + std::to_string(build) + " newer than activated " +
                std::to_string(*activated) + " — re-activating (a restart may be needed)");
  installExtension();
}

SystemExtensionReplacementAction VirtualCameraManager::actionForReplacingExtension(const SystemExtensionRequest&,
                                                                                   const SystemExtensionProperties&,
                                                                                   const SystemExtensionProperties&) {
  // A newer or older copy of the extension always replaces the one that is installed.
  return SystemExtensionReplacementAction::replace;
}

void VirtualCameraManager::requestNeedsUserApproval(const SystemExtensionRequest&) {
  setStatus(VirtualCameraStatus::awaitingApproval());
}

void VirtualCameraManager::requestDidFinish(const SystemExtensionRequest&, SystemExtensionRequestResult result) {
  switch (result) {
    case SystemExtensionRequestResult::completed:
      // Stores the build only when it is known (>= 1), so a bundle without a version never raises
      // the recorded build.
      if (extensionBuildIsKnown()) defaults_.setInteger(kLastActivatedBuildKey, bundledBuild_);
      autoReactivating_ = false;
      setStatus(VirtualCameraStatus::installed());
      checkExtensionDevicePublished();
      return;
    case SystemExtensionRequestResult::willCompleteAfterReboot:
      autoReactivating_ = false;
      if (extensionBuildIsKnown()) defaults_.setInteger(kLastActivatedBuildKey, bundledBuild_);
      setStatus(VirtualCameraStatus::installed());
      setPendingRestart(true);
      defaults_.setBool(kRestartPendingKey, true);
      return;
  }
  // Any other result still ends as installed, with no build recorded.
  setStatus(VirtualCameraStatus::installed());
}

void VirtualCameraManager::requestDidFail(const SystemExtensionRequest&, const SystemExtensionError& error) {
  // Clears the automatic flag on every failure and keeps its old value for the check below.
  const bool wasAuto = std::exchange(autoReactivating_, false);
  if (error.domain == SystemExtensionError::kDomain && error.code == SystemExtensionError::extensionNotFound) {
    setStatus(VirtualCameraStatus::notInstalled());
    return;
  }
  // A failed background update leaves the working extension as it was, as long as its device is
  // still there.
  if (wasAuto && sink_->findDevice()) {
    DebugLog::log("vcam: background re-activation failed (" + error.localizedDescription +
                  "); keeping the working extension");
    setStatus(VirtualCameraStatus::installed());
    return;
  }
  setStatus(VirtualCameraStatus::error(error.localizedDescription));
}

void VirtualCameraManager::checkExtensionDevicePublished() {
  // Each running check adds one, so two activations that overlap both keep deviceSeen() out until
  // both have finished.
  ++publishChecksRunning_;
  publishCheck(1);
}

// Example: the device appears at attempt 3, so the count drops by one and the restart flag is
// cleared. Not found up to attempt 9: the restart flag is set and saved.
void VirtualCameraManager::publishCheck(int attempt) {
  const bool found = sink_->findDevice().has_value();
  if (found) awaitingDevice_ = false;
  // The count drops exactly once per chain, either when the device is found or on the final look.
  if (found || attempt > kPublishChecks) --publishChecksRunning_;
  if (attempt > kPublishChecks) {
    // The last look, after the eighth sleep: a device found only now changes nothing.
    if (found) return;
    setPendingRestart(true);
    defaults_.setBool(kRestartPendingKey, true);
    DebugLog::log("vcam: extension activated but device absent — restart required to finish");
    return;
  }
  if (found) {
    setPendingRestart(false);
    defaults_.setBool(kRestartPendingKey, false);
    return;
  }
  // The check holds the manager until it is done.
  rt::DispatchQueue::main().asyncAfter(rt::seconds(1), [self = shared_from_this(), attempt] {
    self->publishCheck(attempt + 1);
  });
}

void VirtualCameraManager::setStatus(VirtualCameraStatus status) {
  // Setting the same value again emits nothing, so repeated answers from the system cause no extra
  // changed() signals.
  if (status == status_) return;
  status_ = std::move(status);
  emit statusChanged();
  emit changed();
}

void VirtualCameraManager::setSinkConnected(bool value) {
  if (value == sinkConnected_) return;
  sinkConnected_ = value;
  emit sinkConnectedChanged();
  emit changed();
}

void VirtualCameraManager::setConsumerActive(bool value) {
  if (value == consumerActive_) return;
  consumerActive_ = value;
  emit consumerActiveChanged();
  emit changed();
}

void VirtualCameraManager::setPendingRestart(bool value) {
  if (value == pendingRestart_) return;
  pendingRestart_ = value;
  emit pendingRestartChanged();
  emit changed();
}

}  // namespace orvella
