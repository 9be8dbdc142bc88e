#pragma once
// The system-extension host of this user session, in place of the system's: an activation request
// installs the extension bundle carried in the application bundle
// (Contents/Library/SystemExtensions/<identifier>.systemextension) into the extensions folder,
// replacing an installed copy when the delegate agrees, and runs its process from there, starting
// it again whenever it ends. The user's approval, which the system would ask for, is granted.
//
// The extensions folder is $ORVELLA_SYSEXT_DIR when set, else $XDG_DATA_HOME/orvella/SystemExtensions
// (~/.local/share/... when unset); installed extensions stay there across runs and are started
// again by the next host.
//
// Threads: any. Requests are carried out one at a time on the serial queue "orvella.sysext"; the
// delegate is called on each request's queue.
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/runtime/Dispatch.h"
#include "platform/sysext/ExtensionProcessSupervisor.h"
#include "platform/sysext/SystemExtensionManager.h"

namespace orvella {

class SystemExtensionHost final : public SystemExtensionManager,
                                  public std::enable_shared_from_this<SystemExtensionHost> {
 public:
  struct Configuration {
    // The bundle that carries the extensions; none: the running program's own bundle.
    std::optional<std::filesystem::path> applicationBundle;
    // None: the default folder above.
    std::optional<std::filesystem::path> extensionsFolder;
    ExtensionProcessSupervisor::Options supervision;
  };

  static std::shared_ptr<SystemExtensionHost> create(Configuration configuration);
  static std::filesystem::path defaultExtensionsFolder();
  static constexpr const char* kFolderVariable = "ORVELLA_SYSEXT_DIR";

  void submitRequest(const std::shared_ptr<SystemExtensionRequest>& request) override;
  // Its bundle is in the extensions folder with a program to run.
  std::optional<bool> isInstalled(const std::string& identifier) const override;
  // Runs every installed extension that does not run yet, as the system does at start.
  void launchInstalledExtensions();

  const std::filesystem::path& extensionsFolder() const { return extensionsFolder_; }
  std::filesystem::path installedBundle(const std::string& identifier) const;
  ExtensionProcessSupervisor& supervisor() { return supervisor_; }

 private:
  explicit SystemExtensionHost(Configuration configuration);
  void activate(const std::shared_ptr<SystemExtensionRequest>& request);
  // After the delegate's answer (replace or not): installs and runs.
  void install(const std::shared_ptr<SystemExtensionRequest>& request, const std::filesystem::path& source, bool replacing);

  const std::optional<std::filesystem::path> applicationBundle_;
  const std::filesystem::path extensionsFolder_;
  ExtensionProcessSupervisor supervisor_;
  const rt::DispatchQueue queue_{"orvella.sysext"};
};

}  // namespace orvella
