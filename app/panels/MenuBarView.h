#pragma once
// The panel's root view, 380 x 640 points: the Camera/Mic tab switch, the shown tab, a divider,
// the "Watermark" checkbox, and the footer with "Start at login", the "More" menu ("Check for
// Updates…", "Show Where Orvella's Icon Is", the version) and "Quit". "Show Where Orvella's Icon
// Is" is offered only while the status item shows an icon in a tray: without one the panel is the
// program's window, and nothing in the menu closes it.
//
// Showing the panel sets panelVisible on the camera manager (which re-evaluates its session at
// once), then on the audio manager, then rebuilds the audio engine; closing does the same with
// false. These are the only writes of the two flags. Switching tabs builds the new tab afresh and
// drops the other one with its view state; both engines keep running while the panel is shown.
//
// The control with the keyboard focus is marked by a ring while the user moves with the keyboard
// (FocusRing); every control carries an accessible name from its visible label, and the tab
// switch is a tab list to assistive technologies. Tab, Shift+Tab and a screen reader go through
// the panel as it is laid out: the switch, the shown tab's controls, then the footer.
//
// "Start at login" mirrors the login item as read when the view was made; every change of it
// registers or unregisters the application, and a failed request sets it back to the service's
// real status, without a message.
//
// Main thread only.
#include <QWidget>

#include <optional>

#include "app/shell/PanelEnvironment.h"
#include "platform/bundle/Bundle.h"

class QAbstractButton;
class QAction;
class QCheckBox;
class QMenu;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace orvella {

class FocusRing;
class SegmentedPicker;

class MenuBarView final : public QWidget {
  Q_OBJECT

 public:
  enum class Tab { camera, mic };

  static constexpr int kWidth = 380;
  static constexpr int kHeight = 640;

  explicit MenuBarView(const PanelEnvironment& environment, QWidget* parent = nullptr);
  ~MenuBarView() override;

  Tab tab() const { return tab_; }
  void setTab(Tab tab);
  QWidget* tabContent() const { return content_; }
  SegmentedPicker* tabSwitch() const { return tabSwitch_; }
  QCheckBox* watermarkCheckbox() const { return watermark_; }
  QCheckBox* launchAtLoginCheckbox() const { return launchAtLogin_; }
  QToolButton* moreButton() const { return more_; }
  QMenu* moreMenu() const { return moreMenu_; }
  QAction* locateItem() const { return locate_; }
  QPushButton* quitButton() const { return quit_; }
  FocusRing* focusRing() const { return focusRing_; }

  // The information entry "Version " is built from: the application's version, or "—" without one.
  static QString versionText(const QString& version);
  // The bundle's "CFBundleShortVersionString" when it is text, else "—" (also without a bundle).
  static QString versionText(const std::optional<Bundle>& bundle);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void setLaunchAtLogin(bool enabled);
  void panelVisibilityChanged(bool visible);

  PanelEnvironment environment_;
  Tab tab_ = Tab::camera;
  bool launchAtLoginValue_ = false;
  bool shown_ = false;
  SegmentedPicker* tabSwitch_;
  QVBoxLayout* tabHolder_;
  QWidget* content_ = nullptr;
  QWidget* divider_;
  QCheckBox* watermark_;
  QCheckBox* launchAtLogin_;
  QToolButton* more_;
  QMenu* moreMenu_;
  QAction* locate_;
  QPushButton* quit_;
  FocusRing* focusRing_;
};

}  // namespace orvella
