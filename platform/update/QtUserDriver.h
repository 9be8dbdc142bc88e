#pragma once
// Shows a check's progress and outcome in small non-modal dialogs. "Download" opens the feed's
// download address in the browser (only http and https addresses reach here). Main thread only.
#include <QPointer>
#include <QString>

#include "platform/update/UserDriver.h"

class QProgressDialog;

namespace orvella::update {

class QtUserDriver final : public UserDriver {
 public:
  explicit QtUserDriver(QString applicationName);
  ~QtUserDriver() override;

  void showCheckingForUpdates(std::function<void()> cancel) override;
  void dismissCheckingForUpdates() override;
  void showUpToDate(const std::string& currentVersion, std::function<void()> acknowledged) override;
  void showUpdateFound(const FeedEntry& update, const std::string& currentVersion,
                       std::function<void()> acknowledged) override;
  void showUpdateError(const std::string& message, std::function<void()> acknowledged) override;

 private:
  QString name_;
  QPointer<QProgressDialog> progress_;
};

}  // namespace orvella::update
