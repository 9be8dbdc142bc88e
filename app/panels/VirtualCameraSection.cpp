/*
 * Builds the Virtual Camera card: a resolution row, then a group of rows for each extension state,
 * all created up front and shown or hidden by refresh(). User actions go straight to the managers:
 * resolution and sending go to CameraManager, and installs go to VirtualCameraManager. Each of the
 * managers' change signals, and the Option key's, calls refresh(), which reads everything back and
 * sets the visible rows, texts and checked states without emitting user-action signals. refresh()
 * also runs once at the end of construction, so the first paint matches the current state.
 */
#include "app/panels/VirtualCameraSection.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/panels/ControlSection.h"
#include "app/panels/PanelStyle.h"
#include "app/panels/ProgressSpinner.h"
#include "app/panels/SegmentedPicker.h"
#include "app/panels/StatusLabel.h"
#include "app/panels/SwitchToggle.h"
#include "app/shell/ModifierKeys.h"
#include "app/video/CameraManager.h"
#include "app/video/OutputResolution.h"
#include "app/video/VirtualCameraManager.h"

namespace orvella {

namespace {

// The button is created without a parent, and adding it to a layout reparents it; the fixed size
// policy keeps it at its natural width.
QPushButton* actionButton(const QString& title, ControlSize size) {
  auto* button = new QPushButton(title);
  PanelStyle::setControlSize(button, size);
  button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return button;
}

}  // namespace

VirtualCameraSection::VirtualCameraSection(VirtualCameraManager& manager, CameraManager& camera,
                                           ModifierKeys& modifiers, QWidget* parent)
    : QWidget(parent), manager_(manager), camera_(camera), modifiers_(modifiers) {
  using desktop::TextStyle;
  auto* content = new QWidget;
  auto* rows = new QVBoxLayout(content);
  rows->setContentsMargins(0, 0, 0, 0);

  // Resolution, in every state.
  auto* resolutionRow = new QHBoxLayout;
  resolutionRow->addWidget(PanelStyle::text(tr("Resolution"), TextStyle::caption, /*secondary=*/false));
  // Plain texts: they name the formats, they are not translated.
  resolution_ = new SegmentedPicker({QStringLiteral("720p"), QStringLiteral("1080p"), QStringLiteral("4K")},
                                    ControlSize::mini);
  resolution_->setAccessibleName(tr("Resolution"));
  resolutionRow->addWidget(resolution_, 1);
  rows->addLayout(resolutionRow);
  // The index looks up allOutputResolutions, so the labels must stay in that list's order, and
  // at() throws for an index outside it. The picker itself is set back from the camera's state in
  // refresh().
  connect(resolution_, &SegmentedPicker::selected, this, [this](int index) {
    camera_.setOutputResolution(allOutputResolutions.at(static_cast<std::size_t>(index)));
  });

  restart_ = new StatusLabel(
      QStringLiteral("arrow.clockwise.circle"),
      tr("Camera extension updated — restart your Mac to finish. The virtual camera stays unavailable until you do."),
      Tint::orange, TextStyle::caption);
  rows->addWidget(restart_);

  // Not installed.
  installHint_ = PanelStyle::caption(tr("Install the system extension so other apps can use your processed video."));
  rows->addWidget(installHint_);
  install_ = actionButton(tr("Install Virtual Camera…"), ControlSize::small);
  rows->addWidget(install_, 0, Qt::AlignLeft);
  // The signing note takes the place of the install hint and button when installAllowed() is
  // false.
  signing_ = PanelStyle::caption(
      tr("The virtual camera needs an Apple Developer signing identity (macOS requirement for camera extensions). "
         "Rebuild with ORVELLA_SIGN_ID set — see the README. The virtual mic is unaffected."));
  rows->addWidget(signing_);

  // Installing.
  installing_ = new QWidget;
  auto* installingLine = new QHBoxLayout(installing_);
  installingLine->setContentsMargins(0, 0, 0, 0);
  installingLine->setSpacing(8);
  spinner_ = new ProgressSpinner(ControlSize::small);
  installingLine->addWidget(spinner_);
  installingLine->addWidget(PanelStyle::text(tr("Installing the camera extension…"), TextStyle::caption, true), 1);
  rows->addWidget(installing_);

  // Awaiting approval.
  approval_ = new StatusLabel(QStringLiteral("hourglass"),
                              tr("Waiting for approval. In System Settings → Login Items & Extensions: switch the "
                                 "Extensions list to “By Category”, click ⓘ next to Camera Extensions, and enable "
                                 "Orvella."),
                              Tint::orange, TextStyle::caption);
  rows->addWidget(approval_);
  openSettings_ = actionButton(tr("Open System Settings"), ControlSize::small);
  rows->addWidget(openSettings_, 0, Qt::AlignLeft);

  // Failed: the system's own words, selectable for copying.
  error_ = new StatusLabel(QStringLiteral("exclamationmark.triangle"), QString(), Tint::orange, TextStyle::caption);
  error_->textLabel()->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  rows->addWidget(error_);
  retry_ = actionButton(tr("Retry Install"), ControlSize::small);
  rows->addWidget(retry_, 0, Qt::AlignLeft);

  // Installed.
  installed_ = new QWidget;
  auto* installedRows = new QVBoxLayout(installed_);
  installedRows->setContentsMargins(0, 0, 0, 0);
  send_ = new SwitchToggle(tr("Send to apps as “Orvella Camera”"));
  installedRows->addWidget(send_, 0, Qt::AlignLeft);
  live_ = new StatusLabel(QStringLiteral("dot.radiowaves.left.and.right"), tr("Live — feeding processed video to apps"),
                          Tint::green, TextStyle::caption2);
  connecting_ = new StatusLabel(QStringLiteral("hourglass"), tr("Connecting to the extension…"), Tint::orange,
                                TextStyle::caption2);
  standby_ = new StatusLabel(QStringLiteral("moon.zzz"),
                             tr("Standby — broadcasts automatically when an app uses the camera"), Tint::secondary,
                             TextStyle::caption2);
  // These three labels sit inside the installed group, and refresh() shows at most one of them.
  for (StatusLabel* label : {live_, connecting_, standby_}) installedRows->addWidget(label);
  auto* hintLine = new QHBoxLayout;
  sendHint_ = PanelStyle::caption(QString());
  hintLine->addWidget(sendHint_, 1);
  reinstall_ = actionButton(tr("Reinstall…"), ControlSize::mini);
  hintLine->addWidget(reinstall_);
  installedRows->addLayout(hintLine);
  rows->addWidget(installed_);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  card_ = new ControlSection(tr("Virtual Camera"), content);
  outer->addWidget(card_);

  // clicked fires only for the user's clicks, not for refresh()'s setChecked(), so updating the
  // switch does not feed back into the camera.
  connect(send_, &SwitchToggle::clicked, this, [this](bool on) { camera_.setVirtualCameraSendEnabled(on); });
  for (QPushButton* button : {install_, retry_, reinstall_}) {
    // Install, Retry and Reinstall all start the same installation.
    connect(button, &QPushButton::clicked, this, [this] { manager_.installExtension(); });
  }
  connect(openSettings_, &QPushButton::clicked, this,
          [] { QDesktopServices::openUrl(QUrl(QString::fromLatin1(kApprovalAddress))); });

  // Any of these signals re-runs the whole of refresh(), which only sets state, so repeated
  // signals repeat the same settings.
  connect(&manager_, &VirtualCameraManager::changed, this, &VirtualCameraSection::refresh);
  connect(&camera_, &CameraManager::virtualCameraSendEnabledChanged, this, &VirtualCameraSection::refresh);
  connect(&camera_, &CameraManager::outputResolutionChanged, this, &VirtualCameraSection::refresh);
  connect(&modifiers_, &ModifierKeys::optionHeldChanged, this, &VirtualCameraSection::refresh);
  refresh();
}

void VirtualCameraSection::refresh() {
  using Kind = VirtualCameraStatus::Kind;
  int resolution = 0;
  // Example: an output resolution equal to allOutputResolutions[2] selects index 2, and one
  // missing from the list leaves index 0.
  for (std::size_t i = 0; i < allOutputResolutions.size(); ++i) {
    if (allOutputResolutions[i] == camera_.outputResolution()) resolution = static_cast<int>(i);
  }
  // setCurrentIndex() is silent, so this does not call setOutputResolution() again.
  resolution_->setCurrentIndex(resolution);

  // A pending restart hides every other row, whatever the status.
  const bool restart = manager_.pendingRestart();
  const VirtualCameraStatus status = manager_.status();
  // Every kind test is false while a restart is pending, and that is how the restart row hides the
  // others.
  const auto is = [&](Kind kind) { return !restart && status.kind() == kind; };
  const bool mayInstall = manager_.installAllowed();

  restart_->setVisible(restart);
  installHint_->setVisible(is(Kind::notInstalled) && mayInstall);
  install_->setVisible(is(Kind::notInstalled) && mayInstall);
  // When the extension is not installed, the install hint and button show if installing is
  // allowed, and the signing note shows otherwise.
  signing_->setVisible(is(Kind::notInstalled) && !mayInstall);
  installing_->setVisible(is(Kind::installing));
  approval_->setVisible(is(Kind::awaitingApproval));
  openSettings_->setVisible(is(Kind::awaitingApproval));
  error_->setVisible(is(Kind::error));
  // The message is set even while the error row is hidden, so it is already up to date when the
  // row appears.
  error_->setText(status.message());
  retry_->setVisible(is(Kind::error));

  installed_->setVisible(is(Kind::installed));
  const bool sending = camera_.virtualCameraSendEnabled();
  send_->setChecked(sending);
  const bool watched = manager_.consumerActive();
  // With sending on, exactly one of live, connecting and standby shows: live or connecting when a
  // consumer is active, depending on the sink connection, and standby otherwise. With sending off,
  // none of them shows and the hint reports it.
  live_->setVisible(sending && watched && manager_.sinkConnected());
  connecting_->setVisible(sending && watched && !manager_.sinkConnected());
  standby_->setVisible(sending && !watched);
  sendHint_->setText(sending ? tr("Select “Orvella Camera” in Zoom & friends. The camera stays active while this is on.")
                             : tr("Off — other apps see placeholder frames."));
  // Reinstall sits inside the installed group, so it appears only when the extension is installed
  // and Option is held; optionHeldChanged re-runs this method.
  reinstall_->setVisible(modifiers_.optionHeld());
}

}  // namespace orvella
