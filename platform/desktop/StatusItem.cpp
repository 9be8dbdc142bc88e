#include "platform/desktop/StatusItem.h"

#include <QAbstractButton>

#include <algorithm>

#include "platform/desktop/Desktop.h"
#include "platform/desktop/PanelWindow.h"
#include "platform/desktop/SymbolImage.h"

namespace orvella::desktop {
namespace {

constexpr double kPanelGap = 4;     // between the icon and the panel
constexpr double kScreenMargin = 4; // between the panel and the screen's usable edges

class IconWindow final : public AppWindow {
 public:
  explicit IconWindow(StatusItem& item) : item_(&item) {}
  WindowRole role() const override { return WindowRole::statusItem; }
  Rect frame() const override { return item_ ? item_->iconFrame() : Rect{}; }
  bool isVisible() const override { return item_ && !item_->iconFrame().isEmpty(); }
  void orderOut() override {}  // the icon stays while the item exists
  bool clickFirstButton() override {
    if (!item_) return false;
    item_->togglePanel();
    return true;
  }

 private:
  QPointer<StatusItem> item_;
};

class PanelAppWindow final : public AppWindow {
 public:
  PanelAppWindow(StatusItem& item, Desktop& desktop) : item_(&item), desktop_(desktop) {}
  WindowRole role() const override { return WindowRole::menuBarPanel; }
  Rect frame() const override {
    QWidget* panel = item_ ? item_->panelWidget() : nullptr;
    return panel ? desktop_.fromNative(panel->geometry()) : Rect{};
  }
  bool isVisible() const override { return item_ && item_->isPanelShown(); }
  void orderOut() override {
    if (item_) item_->closePanel();
  }
  bool clickFirstButton() override {
    QWidget* content = item_ ? item_->content() : nullptr;
    if (!content) return false;
    auto buttons = content->findChildren<QAbstractButton*>();
    if (buttons.isEmpty()) return false;
    buttons.front()->click();
    return true;
  }

 private:
  QPointer<StatusItem> item_;
  Desktop& desktop_;
};

}  // namespace

StatusItem::StatusItem(Desktop& desktop, QString title, QString symbol)
    : desktop_(desktop),
      title_(std::move(title)),
      symbol_(std::move(symbol)),
      panel_(std::make_unique<PanelWindow>(!desktop.hasSystemTray())) {
  panel_->setWindowTitle(title_);
  panel_->setWindowIcon(SymbolImage::applicationIcon(symbol_));
  connect(panel_.get(), &PanelWindow::shown, this, &StatusItem::panelShown);
  connect(panel_.get(), &PanelWindow::hidden, this, &StatusItem::panelClosed);
  iconWindow_ = std::make_shared<IconWindow>(*this);
  panelWindow_ = std::make_shared<PanelAppWindow>(*this, desktop);
  desktop_.registerStatusItem(this);
}

StatusItem::~StatusItem() {
  panel_->disconnect(this);
  desktop_.unregisterStatusItem(this);
}

void StatusItem::setContent(QWidget* content) { panel_->setContent(content); }
QWidget* StatusItem::content() const { return panel_->content(); }
QWidget* StatusItem::panelWidget() const { return panel_.get(); }
bool StatusItem::isPanelShown() const { return panel_->isVisible(); }
bool StatusItem::isWindowMode() const { return panel_->isWindowMode(); }

void StatusItem::showPanel() {
  emit panelWanted();
  if (panel_->isWindowMode()) {
    // An open window is brought to the front: the user asked for it again.
    if (!windowPlaced_) {
      panel_->adjustSize();
      const QSize size = panel_->size();
      if (desktop_.placesWindows()) panel_->setGeometry(desktop_.toNative(windowFrameFor(size.width(), size.height())));
      windowPlaced_ = true;
    }
    panel_->show();
    panel_->raise();
    panel_->activateWindow();
    return;
  }
  if (panel_->isVisible()) return;
  panel_->adjustSize();
  const QSize size = panel_->size();
  // Where the compositor places windows itself, the panel opens where it puts dialogs.
  if (desktop_.placesWindows()) panel_->setGeometry(desktop_.toNative(panelFrameFor(size.width(), size.height())));
  panel_->setShapeMasked(!desktop_.compositingActive());
  panel_->show();
  panel_->raise();
  panel_->activateWindow();
}

void StatusItem::preparePanel() {
  if (panel_->isVisible()) return;
  panel_->ensurePolished();  // the content's widgets too
  panel_->adjustSize();
  if (!panel_->isWindowMode()) panel_->setShapeMasked(!desktop_.compositingActive());
  panel_->winId();  // the native window
}

void StatusItem::closePanel() { panel_->hide(); }

void StatusItem::togglePanel() {
  if (panel_->isVisible()) {
    closePanel();
    return;
  }
  // The click on the icon already closed the panel by taking the activation away.
  const qint64 since = panel_->msSinceDeactivationClose();
  if (since >= 0 && since < 250) return;
  showPanel();
}

std::shared_ptr<AppWindow> StatusItem::iconWindow() { return iconWindow_; }
std::shared_ptr<AppWindow> StatusItem::panelWindow() { return panelWindow_; }

Rect StatusItem::windowFrameFor(double width, double height) const {
  const std::optional<Screen> screen = desktop_.mainScreen();
  if (!screen) return {0, 0, width, height};
  const Rect usable = screen->visibleFrame;
  return {usable.midX() - width / 2, usable.midY() - height / 2, width, height};
}

Rect StatusItem::panelFrameFor(double width, double height) const {
  Rect icon = iconFrame();
  // A tray that keeps its icons' places to itself: the click on the icon was where the pointer is.
  if (icon.isEmpty()) {
    if (const std::optional<Point> pointer = desktop_.pointerLocation()) icon = {pointer->x - 0.5, pointer->y - 0.5, 1, 1};
  }
  std::optional<Screen> screen;
  for (const Screen& s : desktop_.screens()) {
    if (!icon.isEmpty() && s.frame.contains(icon.mid())) screen = s;
  }
  if (!screen) screen = desktop_.mainScreen();
  if (!screen) return {0, 0, width, height};
  const Rect usable = screen->visibleFrame;
  auto clampX = [&](double x) {
    return std::max(usable.minX() + kScreenMargin, std::min(x, usable.maxX() - width - kScreenMargin));
  };
  auto clampY = [&](double y) {
    return std::max(usable.minY() + kScreenMargin, std::min(y, usable.maxY() - height - kScreenMargin));
  };

  // Neither the icon nor the pointer known: in the middle of the display, where dialogs open.
  if (icon.isEmpty()) return {usable.midX() - width / 2, usable.midY() - height / 2, width, height};

  // The icon sits in a panel at one edge: the panel opens beside it, towards the screen's middle.
  const Rect f = screen->frame;
  const double toTop = f.maxY() - icon.midY(), toBottom = icon.midY() - f.minY();
  const double toLeft = icon.midX() - f.minX(), toRight = f.maxX() - icon.midX();
  const double nearest = std::min({toTop, toBottom, toLeft, toRight});
  if (nearest == toLeft) {
    return {std::max(icon.maxX(), usable.minX()) + kPanelGap, clampY(icon.midY() - height / 2), width, height};
  }
  if (nearest == toRight) {
    return {std::min(icon.minX(), usable.maxX()) - kPanelGap - width, clampY(icon.midY() - height / 2), width, height};
  }
  const double x = clampX(icon.midX() - width / 2);
  if (nearest == toBottom) return {x, std::max(icon.maxY(), usable.minY()) + kPanelGap, width, height};
  return {x, std::min(icon.minY(), usable.maxY()) - kPanelGap - height, width, height};
}

}  // namespace orvella::desktop
