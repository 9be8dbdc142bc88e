#pragma once
// Test stand-in for the system: records submitted requests and lets the test answer each one as
// the system would (approval needed, finished, failed, replacement question).
#include <memory>
#include <vector>

#include "platform/sysext/SystemExtensionManager.h"

namespace orvella {

class FakeSystemExtensionManager final : public SystemExtensionManager {
 public:
  void submitRequest(const std::shared_ptr<SystemExtensionRequest>& request) override { requests.push_back(request); }
  std::optional<bool> isInstalled(const std::string&) const override { return installed; }

  // Answers on the request's queue, as the system does.
  void needsApproval(std::size_t index = 0) {
    auto r = requests.at(index);
    r->queue().async([r] {
      if (auto d = r->delegate()) d->requestNeedsUserApproval(*r);
    });
  }
  void finish(SystemExtensionRequestResult result, std::size_t index = 0) {
    auto r = requests.at(index);
    r->queue().async([r, result] {
      if (auto d = r->delegate()) d->requestDidFinish(*r, result);
    });
  }
  void fail(int code, std::string description, std::size_t index = 0) {
    auto r = requests.at(index);
    SystemExtensionError error{SystemExtensionError::kDomain, code, std::move(description)};
    r->queue().async([r, error] {
      if (auto d = r->delegate()) d->requestDidFail(*r, error);
    });
  }
  SystemExtensionReplacementAction askReplacement(const SystemExtensionProperties& existing,
                                                  const SystemExtensionProperties& replacement, std::size_t index = 0) {
    auto r = requests.at(index);
    return r->delegate()->actionForReplacingExtension(*r, existing, replacement);
  }

  std::vector<std::shared_ptr<SystemExtensionRequest>> requests;
  // What isInstalled answers.
  std::optional<bool> installed;
};

}  // namespace orvella
