#pragma once
// The application's status item: an icon in the menu bar (on Linux the panel's tray area) whose
// click opens or closes a borderless panel window placed next to the icon (under an icon at the
// top, above one at the bottom, beside one at the left or right). Where the tray does not tell
// where the icon is, the panel opens the same way beside the pointer (which just clicked the
// icon), else in the middle of the display; where the compositor places windows itself (Wayland)
// it opens where the compositor puts it. The panel holds one content widget and keeps its size. The item is listed among the desktop's application windows twice: its icon window (role
// statusItem, framed where the icon is) and its panel (role menuBarPanel).
//
// On a desktop without a tray (Desktop::hasSystemTray() false when the item is made) the item is
// in window mode: its panel is an ordinary window, centred on the main display the first time it
// opens and left where the user puts it after that; showPanel() opens it (the program calls it at
// launch and when it is started again).
//
// Main thread only. The item must not outlive the Desktop that made it.
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

#include "platform/desktop/AppWindow.h"
#include "platform/desktop/Rect.h"

class QWidget;

namespace orvella::desktop {

class Desktop;
class PanelWindow;

class StatusItem : public QObject {
  Q_OBJECT

 public:
  ~StatusItem() override;

  const QString& title() const { return title_; }
  const QString& symbol() const { return symbol_; }
  bool isWindowMode() const;

  // The icon's frame in global coordinates; empty while the icon is not (or not known to be) placed.
  virtual Rect iconFrame() const = 0;

  // The panel takes ownership of `content`; an earlier content is deleted.
  void setContent(QWidget* content);
  QWidget* content() const;
  QWidget* panelWidget() const;

  bool isPanelShown() const;
  // Emits panelWanted() first (its receivers may still give the panel its content).
  void showPanel();
  // Makes the panel's window and lays out and polishes its content without showing it, so that
  // its first opening has less to do.
  void preparePanel();
  void closePanel();
  // What a click on the icon does.
  void togglePanel();

  std::shared_ptr<AppWindow> iconWindow();
  std::shared_ptr<AppWindow> panelWindow();

 signals:
  void panelWanted();
  void panelShown();
  void panelClosed();

 protected:
  StatusItem(Desktop& desktop, QString title, QString symbol);
  Desktop& desktop() const { return desktop_; }

 private:
  Rect panelFrameFor(double width, double height) const;
  Rect windowFrameFor(double width, double height) const;

  Desktop& desktop_;
  QString title_;
  QString symbol_;
  std::unique_ptr<PanelWindow> panel_;
  std::shared_ptr<AppWindow> iconWindow_;
  std::shared_ptr<AppWindow> panelWindow_;
  bool windowPlaced_ = false;
};

}  // namespace orvella::desktop
