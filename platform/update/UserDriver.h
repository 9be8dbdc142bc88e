#pragma once
// How the updater shows a user-initiated check: progress while it runs, then its outcome. Each
// show…() call for an outcome gets `acknowledged`, which the driver calls once when the user has
// dismissed it; the check ends then. Main thread only.
#include <functional>
#include <string>

#include "platform/update/UpdateFeed.h"

namespace orvella::update {

class UserDriver {
 public:
  virtual ~UserDriver() = default;
  // `cancel` ends the check; its result is then ignored.
  virtual void showCheckingForUpdates(std::function<void()> cancel) = 0;
  virtual void dismissCheckingForUpdates() = 0;
  virtual void showUpToDate(const std::string& currentVersion, std::function<void()> acknowledged) = 0;
  virtual void showUpdateFound(const FeedEntry& update, const std::string& currentVersion,
                               std::function<void()> acknowledged) = 0;
  virtual void showUpdateError(const std::string& message, std::function<void()> acknowledged) = 0;
};

}  // namespace orvella::update
