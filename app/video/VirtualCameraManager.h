#pragma once
// Everything the main program knows about the camera extension: whether it is installed (its
// bundle is installed, or its device is published), its
// activation through the system-extension request, the automatic re-activation when the
// application carries a newer extension build, whether a restart is needed to finish an update,
// whether the sink stream is connected, and whether some application watches the virtual camera
// (polled every 2 s). The frame path sends through it to the sink connection.
//
// At start the extension's process may not publish its device yet (the system-extension host has
// just started it after a login, a reboot or a crash): the installed bundle already counts as
// installed, and the 2 s poll looks for the device until it appears, counting no watcher before.
// A device that appears while the status is "not installed" (an extension started by hand) makes
// it "installed", and clears a pending restart. While an activation's own publish check runs, the
// poll leaves the device to it.
//
// Threads: created, read and changed on the main thread (properties, timer, request answers,
// publish check). send() is called on the capture queue "orvella.capture"; it only forwards to
// the sink connection, which guards itself. The sink's connection reports arrive on the capture
// queue and are carried to the main queue.
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

#include "app/video/VirtualCameraOutput.h"
#include "app/video/VirtualCameraSinkConnection.h"
#include "app/video/VirtualCameraStatus.h"
#include "platform/bundle/Bundle.h"
#include "platform/defaults/DefaultsStore.h"
#include "platform/runtime/Dispatch.h"
#include "platform/sysext/SystemExtensionManager.h"

namespace orvella {

class VirtualCameraManager : public QObject,
                             public VirtualCameraOutput,
                             public SystemExtensionRequestDelegate,
                             public std::enable_shared_from_this<VirtualCameraManager> {
  Q_OBJECT
  Q_PROPERTY(orvella::VirtualCameraStatus status READ status NOTIFY statusChanged)
  Q_PROPERTY(bool sinkConnected READ sinkConnected NOTIFY sinkConnectedChanged)
  Q_PROPERTY(bool consumerActive READ consumerActive NOTIFY consumerActiveChanged)
  Q_PROPERTY(bool pendingRestart READ pendingRestart NOTIFY pendingRestartChanged)

 public:
  // What the manager works with; anything left empty is the process's own.
  struct Environment {
    std::shared_ptr<MediaIOSystem> mediaSystem;
    std::shared_ptr<SystemExtensionManager> extensionManager;
    DefaultsStore* defaults = nullptr;
    std::optional<bool> canInstallExtension;
    std::optional<std::int64_t> bundledExtensionBuild;
  };

  static constexpr const char* kExtensionIdentifier = "dev.tessaly.orvella.cameraext";
  static constexpr const char* kRestartPendingKey = "cameraExtensionRestartPending";
  static constexpr const char* kLastActivatedBuildKey = "lastActivatedExtensionBuild";
  static constexpr const char* kLastAttemptedBuildKey = "lastAttemptedExtensionBuild";

  // Creates the manager and runs its start-up (device check, pending restart, 2 s poll,
  // re-activation of a newer carried build). Main thread.
  static std::shared_ptr<VirtualCameraManager> create();
  static std::shared_ptr<VirtualCameraManager> create(Environment environment);
  ~VirtualCameraManager() override;

  VirtualCameraStatus status() const { return status_; }
  bool sinkConnected() const { return sinkConnected_; }
  bool consumerActive() const { return consumerActive_; }
  bool pendingRestart() const { return pendingRestart_; }
  VirtualCameraSinkConnection& sink() { return *sink_; }

  // Submits an activation request for the extension; the answers arrive later as changes of
  // status and pendingRestart. Another call while one is pending submits another request.
  void installExtension();

  // The running program holds the system-extension install entitlement (computed once).
  static bool canInstallExtension();
  // What this manager goes by: canInstallExtension(), unless its environment said otherwise.
  bool installAllowed() const { return canInstall_; }
  // The build number of the extension inside the application bundle (computed once); 0 when
  // the file, the key or a number is missing.
  static std::int64_t bundledExtensionBuild();
  static std::int64_t extensionBuild(const Bundle& application);
  // A whole decimal number with an optional leading sign; none for anything else or an overflow.
  static std::optional<std::int64_t> parseBuildNumber(const std::string& text);

  // VirtualCameraOutput: the frame path's send, forwarded to the sink connection.
  void send(const PixelBufferRef& buffer, MediaTime presentationTime) override;

  // SystemExtensionRequestDelegate: the system's answers, on the main queue.
  SystemExtensionReplacementAction actionForReplacingExtension(const SystemExtensionRequest& request,
                                                               const SystemExtensionProperties& existing,
                                                               const SystemExtensionProperties& replacement) override;
  void requestNeedsUserApproval(const SystemExtensionRequest& request) override;
  void requestDidFinish(const SystemExtensionRequest& request, SystemExtensionRequestResult result) override;
  void requestDidFail(const SystemExtensionRequest& request, const SystemExtensionError& error) override;

 signals:
  void statusChanged();
  void sinkConnectedChanged();
  void consumerActiveChanged();
  void pendingRestartChanged();
  // Any of the four changed (what the camera manager re-evaluates its session on).
  void changed();

 private:
  explicit VirtualCameraManager(Environment environment);
  void start();
  void pollConsumers();
  // Until the extension's device has been seen since start: looks for it; true once it is there.
  bool deviceSeen();
  void reactivateIfUpdated();
  void checkExtensionDevicePublished();
  void publishCheck(int attempt);
  bool extensionBuildIsKnown() const { return bundledBuild_ >= 1; }

  void setStatus(VirtualCameraStatus status);
  void setSinkConnected(bool value);
  void setConsumerActive(bool value);
  void setPendingRestart(bool value);

  DefaultsStore& defaults_;
  const std::shared_ptr<SystemExtensionManager> extensionManager_;
  const bool canInstall_;
  const std::int64_t bundledBuild_;

  VirtualCameraStatus status_ = VirtualCameraStatus::notInstalled();
  bool sinkConnected_ = false;
  std::unique_ptr<VirtualCameraSinkConnection> sink_;
  bool consumerActive_ = false;
  std::unique_ptr<rt::RepeatingTimer> consumerTimer_;
  bool autoReactivating_ = false;
  bool pendingRestart_ = false;
  bool awaitingDevice_ = false;
  int publishChecksRunning_ = 0;
};

}  // namespace orvella
