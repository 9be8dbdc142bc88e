/*
 * Shows the updater's progress and outcomes as Qt dialogs that stay on top and delete themselves
 * when closed. A running check is shown by one busy progress dialog, held through a guarded
 * pointer. Each outcome goes through a shared helper. That helper builds a non-modal message box
 * and, when the box closes, may open the download address and then calls the caller's
 * acknowledgement.
 */
#include "platform/update/QtUserDriver.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QUrl>

namespace orvella::update {
namespace {

// Returns at once without waiting for the user, and the box frees itself on close. When a download
// address is given, the box offers Download and Later instead of OK.
void showMessage(QMessageBox::Icon icon, const QString& title, const QString& text, const QString& details,
                 std::function<void()> acknowledged, const QString& downloadUrl = {}) {
  auto* box = new QMessageBox(icon, title, text);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowFlag(Qt::WindowStaysOnTopHint);
  if (!details.isEmpty()) box->setInformativeText(details);
  QPushButton* download = nullptr;
  if (!downloadUrl.isEmpty()) {
    download = box->addButton(QObject::tr("Download"), QMessageBox::AcceptRole);
    box->addButton(QObject::tr("Later"), QMessageBox::RejectRole);
    box->setDefaultButton(download);
  } else {
    box->setStandardButtons(QMessageBox::Ok);
  }
  // Runs once the box closes, whichever button or window control closed it, so acknowledged is
  // called every time. The address opens only when Download was the button clicked.
  QObject::connect(box, &QMessageBox::finished, box, [box, download, downloadUrl, acknowledged] {
    if (download && box->clickedButton() == download) QDesktopServices::openUrl(QUrl(downloadUrl));
    if (acknowledged) acknowledged();
  });
  box->show();
  box->raise();
  box->activateWindow();
}

}  // namespace

QtUserDriver::QtUserDriver(QString applicationName) : name_(std::move(applicationName)) {}

// The guarded pointer is null if the dialog already deleted itself on close, so only a dialog that
// is still open is deleted here.
QtUserDriver::~QtUserDriver() { delete progress_.data(); }

void QtUserDriver::showCheckingForUpdates(std::function<void()> cancel) {
  // Any earlier progress dialog is closed first, so at most one is tracked.
  dismissCheckingForUpdates();
  // A range of 0 to 0 shows a busy indicator instead of a percentage, and a minimum duration of 0
  // shows the dialog at once.
  progress_ = new QProgressDialog(QObject::tr("Checking for updates…"), QObject::tr("Cancel"), 0, 0);
  progress_->setWindowTitle(name_);
  progress_->setAttribute(Qt::WA_DeleteOnClose);
  progress_->setWindowFlag(Qt::WindowStaysOnTopHint);
  progress_->setMinimumDuration(0);
  QObject::connect(progress_, &QProgressDialog::canceled, progress_, [cancel] {
    if (cancel) cancel();
  });
  progress_->show();
}

void QtUserDriver::dismissCheckingForUpdates() {
  if (!progress_) return;
  QProgressDialog* dialog = progress_;
  // Cleared before closing, so the dialog is no longer tracked once its close begins.
  progress_ = nullptr;
  // Closing a progress dialog makes it emit canceled, so disconnecting first keeps a dismissal
  // from calling the check's cancel callback.
  dialog->disconnect();
  dialog->close();
}

void QtUserDriver::showUpToDate(const std::string& currentVersion, std::function<void()> acknowledged) {
  showMessage(QMessageBox::Information, name_, QObject::tr("You’re up to date!"),
              QObject::tr("%1 %2 is currently the newest version available.")
                  .arg(name_, QString::fromStdString(currentVersion)),
              std::move(acknowledged));
}

void QtUserDriver::showUpdateFound(const FeedEntry& update, const std::string& currentVersion,
                                   std::function<void()> acknowledged) {
  QString details = QObject::tr("%1 %2 is now available — you have %3.")
                        .arg(name_, QString::fromStdString(update.version), QString::fromStdString(currentVersion));
  // Release notes, when present, follow the version line after a blank line.
  if (!update.notes.empty()) details += "\n\n" + QString::fromStdString(update.notes);
  showMessage(QMessageBox::Information, name_, QObject::tr("A new version of %1 is available!").arg(name_), details,
              std::move(acknowledged), QString::fromStdString(update.downloadUrl));
}

void QtUserDriver::showUpdateError(const std::string& message, std::function<void()> acknowledged) {
  showMessage(QMessageBox::Warning, name_, QObject::tr("Update Error!"), QString::fromStdString(message),
              std::move(acknowledged));
}

}  // namespace orvella::update
