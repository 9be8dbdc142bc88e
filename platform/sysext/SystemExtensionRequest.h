#pragma once
// An activation request for a system extension carried in the application bundle, and the
// delegate that receives the system's answers on the request's queue.
#include <memory>
#include <mutex>
#include <string>

#include "platform/runtime/Dispatch.h"
#include "platform/sysext/SystemExtensionError.h"

namespace orvella {

enum class SystemExtensionRequestResult { completed = 0, willCompleteAfterReboot = 1 };
enum class SystemExtensionReplacementAction { cancel = 0, replace = 1 };

// What the system knows of one copy of an extension.
struct SystemExtensionProperties {
  std::string bundleIdentifier;
  std::string bundleVersion;             // "CFBundleVersion"
  std::string bundleShortVersionString;  // "CFBundleShortVersionString"
};

class SystemExtensionRequest;

class SystemExtensionRequestDelegate {
 public:
  virtual ~SystemExtensionRequestDelegate() = default;
  virtual SystemExtensionReplacementAction actionForReplacingExtension(const SystemExtensionRequest& request,
                                                                       const SystemExtensionProperties& existing,
                                                                       const SystemExtensionProperties& replacement) = 0;
  virtual void requestNeedsUserApproval(const SystemExtensionRequest& request) = 0;
  virtual void requestDidFinish(const SystemExtensionRequest& request, SystemExtensionRequestResult result) = 0;
  virtual void requestDidFail(const SystemExtensionRequest& request, const SystemExtensionError& error) = 0;
};

// Threads: any; the delegate is held weakly and called on `queue()`.
class SystemExtensionRequest {
 public:
  static std::shared_ptr<SystemExtensionRequest> activationRequest(std::string identifier, rt::DispatchQueue queue);

  const std::string& identifier() const { return identifier_; }
  const rt::DispatchQueue& queue() const { return queue_; }
  void setDelegate(std::weak_ptr<SystemExtensionRequestDelegate> delegate);
  std::shared_ptr<SystemExtensionRequestDelegate> delegate() const;

 private:
  SystemExtensionRequest(std::string identifier, rt::DispatchQueue queue)
      : identifier_(std::move(identifier)), queue_(std::move(queue)) {}
  const std::string identifier_;
  const rt::DispatchQueue queue_;
  mutable std::mutex mutex_;
  std::weak_ptr<SystemExtensionRequestDelegate> delegate_;
};

}  // namespace orvella
