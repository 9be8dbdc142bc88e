/*
 * Builds the virtual-mic card's widgets once and then keeps them in line with the audio manager
 * through one refresh method. Refresh reruns on each watched change signal of the manager and
 * whenever Option is pressed or released. The installed_ and missing_ containers are shown one at
 * a time, depending on whether the driver is installed. The monitor switch sits outside both
 * containers, so it shows in either case. Clicks only call the manager, and the next refresh
 * resets each widget's checked state, title and visibility from the manager's values.
 */
#include "app/panels/VirtualMicSection.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/audio/AudioInputManager.h"
#include "app/panels/PanelStyle.h"
#include "app/panels/ProgressSpinner.h"
#include "app/panels/StatusLabel.h"
#include "app/panels/SwitchToggle.h"
#include "app/shell/ModifierKeys.h"

namespace orvella {

namespace {

// Zero margins let the nested containers line up with the card's own edges.
QVBoxLayout* column(QWidget* w) {
  auto* c = new QVBoxLayout(w);
  c->setContentsMargins(0, 0, 0, 0);
  return c;
}

}  // namespace

VirtualMicSection::VirtualMicSection(AudioInputManager& audio, ModifierKeys& modifiers, QWidget* parent)
    : QWidget(parent), audio_(audio), modifiers_(modifiers) {
  QVBoxLayout* rows = column(this);

  installed_ = new QWidget(this);
  QVBoxLayout* installedRows = column(installed_);
  send_ = new SwitchToggle(tr("Send to apps as “Orvella Mic”"));
  installedRows->addWidget(send_);
  // It has no parent yet; adding it to installedRows gives it installed_ as its parent.
  updateRow_ = new QWidget;
  auto* updateLine = new QHBoxLayout(updateRow_);
  updateLine->setContentsMargins(0, 0, 0, 0);
  updateLine->setSpacing(8);
  // The notice takes the free width itself: beside a spacer its wrapping text would break early.
  updateLine->addWidget(new StatusLabel(QStringLiteral("arrow.down.circle"), tr("Mic driver update available"),
                                        Tint::orange, desktop::TextStyle::caption2),
                        1);
  // The title stays empty here because refresh sets it, along with the titles of reinstall_ and
  // install_.
  update_ = new QPushButton;
  PanelStyle::setControlSize(update_, ControlSize::mini);
  update_->setToolTip(
      tr("Reinstalls the newer driver bundled with this update. Prompts for admin and briefly restarts the audio system."));
  updateLine->addWidget(update_);
  installedRows->addWidget(updateRow_);
  standby_ = new StatusLabel(QStringLiteral("moon.zzz"), tr("Standby — engages automatically when an app uses the mic"),
                             Tint::secondary, desktop::TextStyle::caption2);
  installedRows->addWidget(standby_);
  auto* hintLine = new QHBoxLayout;
  hint_ = PanelStyle::caption(QString());
  // Stretch factor 1 lets the hint take the free width, so the reinstall button stays at the right
  // edge.
  hintLine->addWidget(hint_, 1);
  reinstall_ = new QPushButton;
  PanelStyle::setControlSize(reinstall_, ControlSize::mini);
  reinstall_->setToolTip(
      tr("Replaces the installed driver with the version bundled in this build and restarts the audio system."));
  hintLine->addWidget(reinstall_);
  installedRows->addLayout(hintLine);
  rows->addWidget(installed_);

  missing_ = new QWidget(this);
  QVBoxLayout* missingRows = column(missing_);
  installHint_ = PanelStyle::caption(tr("Install the audio driver so other apps can use your processed mic."));
  missingRows->addWidget(installHint_);
  auto* installLine = new QHBoxLayout;
  installLine->setSpacing(8);
  install_ = new QPushButton;
  PanelStyle::setControlSize(install_, ControlSize::small);
  spinner_ = new ProgressSpinner(ControlSize::small);
  installLine->addWidget(install_);
  installLine->addWidget(spinner_);
  // The trailing stretch keeps the install button and the spinner at the left of the row.
  installLine->addStretch(1);
  missingRows->addLayout(installLine);
  rows->addWidget(missing_);

  // It is added to the outer column, not to either container, so it stays visible whether or not
  // the driver is installed.
  monitor_ = new SwitchToggle(tr("Monitor (hear yourself)"));
  monitor_->setToolTip(
      tr("Plays the processed signal — exactly what apps receive — to your speakers. Use headphones to avoid feedback."));
  rows->addWidget(monitor_);

  // The switch only forwards the click to the manager; refresh then sets its checked state from
  // the manager's own value.
  connect(send_, &SwitchToggle::clicked, this, [this](bool on) { audio_.setSendToVirtualMic(on); });
  connect(monitor_, &SwitchToggle::clicked, this, [this](bool on) { audio_.setMonitorEnabled(on); });
  // All three buttons start the same driver installation; they differ only in where they show and
  // in their titles.
  for (QPushButton* button : {update_, reinstall_, install_}) {
    connect(button, &QPushButton::clicked, this, [this] { audio_.installVirtualMicDriver(); });
  }
  // The braced list deduces one member-pointer type, so all six signals must share a signature; a
  // signal with different parameters would need its own connect.
  for (auto signal : {&AudioInputManager::virtualMicInstalledChanged, &AudioInputManager::sendToVirtualMicChanged,
                      &AudioInputManager::micDriverUpdateAvailableChanged,
                      &AudioInputManager::virtualMicConsumerActiveChanged,
                      &AudioInputManager::installingVirtualMicChanged, &AudioInputManager::monitorEnabledChanged}) {
    connect(&audio_, signal, this, &VirtualMicSection::refresh);
  }
  connect(&modifiers_, &ModifierKeys::optionHeldChanged, this, &VirtualMicSection::refresh);
  // The first refresh makes the widgets match the manager before any signal arrives.
  refresh();
}

void VirtualMicSection::refresh() {
  const bool installed = audio_.virtualMicInstalled();
  const bool sending = audio_.sendToVirtualMic();
  const bool installing = audio_.installingVirtualMic();
  installed_->setVisible(installed);
  missing_->setVisible(!installed);

  send_->setChecked(sending);
  updateRow_->setVisible(audio_.micDriverUpdateAvailable());
  update_->setText(installing ? tr("Updating…") : tr("Update…"));
  update_->setEnabled(!installing);
  // Standby appears only while sending with no consumer, so send on with consumer off shows it,
  // and send on with consumer on hides it.
  standby_->setVisible(sending && !audio_.virtualMicConsumerActive());
  hint_->setText(sending ? tr("Select “Orvella Mic” in Zoom & friends — it carries this EQ'd, compressed signal.")
                         : tr("Off — the virtual mic outputs silence."));
  // Option alone decides this, but the button lives inside installed_, so without the driver it
  // stays hidden even with Option held.
  reinstall_->setVisible(modifiers_.optionHeld());
  reinstall_->setText(installing ? tr("Installing…") : tr("Reinstall driver…"));
  reinstall_->setEnabled(!installing);

  install_->setText(installing ? tr("Installing…") : tr("Install Virtual Mic Driver…"));
  install_->setEnabled(!installing);
  // The spinner shows only while an installation runs, next to the disabled install button.
  spinner_->setVisible(installing);

  monitor_->setChecked(audio_.monitorEnabled());
}

}  // namespace orvella
