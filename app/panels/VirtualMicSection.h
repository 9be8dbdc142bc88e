#pragma once
// The content of the "Virtual Mic" card: installing or updating the virtual-microphone driver,
// sending the processed voice to other applications as "Orvella Mic", whether one uses it, and
// monitoring. Every value and operation is the audio manager's; the reinstall button shows only
// while Option is held. Every install, update and reinstall button reads its running title and is
// disabled while an installation runs.
//
// Main thread only.
#include <QWidget>

class QLabel;
class QPushButton;

namespace orvella {

class AudioInputManager;
class ModifierKeys;
class ProgressSpinner;
class StatusLabel;
class SwitchToggle;

class VirtualMicSection final : public QWidget {
  Q_OBJECT

 public:
  VirtualMicSection(AudioInputManager& audio, ModifierKeys& modifiers, QWidget* parent = nullptr);

  SwitchToggle* sendSwitch() const { return send_; }
  QWidget* updateRow() const { return updateRow_; }
  QPushButton* updateButton() const { return update_; }
  StatusLabel* standbyLabel() const { return standby_; }
  QLabel* hintLabel() const { return hint_; }
  QPushButton* reinstallButton() const { return reinstall_; }
  QLabel* installHint() const { return installHint_; }
  QPushButton* installButton() const { return install_; }
  ProgressSpinner* installSpinner() const { return spinner_; }
  SwitchToggle* monitorSwitch() const { return monitor_; }

 private:
  void refresh();

  AudioInputManager& audio_;
  ModifierKeys& modifiers_;
  QWidget* installed_;
  SwitchToggle* send_;
  QWidget* updateRow_;
  QPushButton* update_;
  StatusLabel* standby_;
  QLabel* hint_;
  QPushButton* reinstall_;
  QWidget* missing_;
  QLabel* installHint_;
  QPushButton* install_;
  ProgressSpinner* spinner_;
  SwitchToggle* monitor_;
};

}  // namespace orvella
