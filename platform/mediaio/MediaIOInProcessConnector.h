#pragma once
// Providers of this process, reachable by name: the transport for tests of the extension's
// logic and of its clients. A withdrawn provider behaves like an extension process that ended:
// its sessions close and its clients lose its devices.
//
// Threads: any. Requests run the provider's code on the caller's thread; events arrive on the
// provider's threads.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/mediaio/MediaIOProvider.h"
#include "platform/mediaio/MediaIOTransport.h"

namespace orvella {

class MediaIOInProcessConnector final : public MediaIOConnector {
 public:
  void publish(const std::string& endpoint, std::shared_ptr<MediaIOProvider> provider);
  // Closes every session made through this connector to that provider.
  void withdraw(const std::string& endpoint);

  std::vector<std::string> endpoints() override;
  std::shared_ptr<MediaIOTransport> connect(const std::string& endpoint,
                                            std::shared_ptr<MediaIOTransportEvents> events) override;

 private:
  class Transport;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<MediaIOProvider>> providers_;
  std::multimap<std::string, std::weak_ptr<Transport>> transports_;
};

}  // namespace orvella
