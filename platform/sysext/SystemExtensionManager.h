#pragma once
// Where activation requests go. The process's manager is the system-extension host of this
// user session (SystemExtensionHost); tests put a fake in its place.
//
// Threads: submit from any thread; answers arrive on each request's queue.
#include <memory>
#include <optional>
#include <string>

#include "platform/sysext/SystemExtensionRequest.h"

namespace orvella {

class SystemExtensionManager {
 public:
  virtual ~SystemExtensionManager() = default;
  static std::shared_ptr<SystemExtensionManager> shared();
  virtual void submitRequest(const std::shared_ptr<SystemExtensionRequest>& request) = 0;
  // Whether the extension is installed (activated before, and still in place), whether or not its
  // process runs yet; none where the manager cannot tell.
  virtual std::optional<bool> isInstalled(const std::string& identifier) const {
    (void)identifier;
    return std::nullopt;
  }
};

}  // namespace orvella
