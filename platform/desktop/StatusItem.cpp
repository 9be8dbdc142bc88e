#include "platform/desktop/StatusItem.h"

#include <QAbstractButton>

#include <algorithm>

#include "platform/desktop/Desktop.h"
#include "platform/desktop/PanelWindow.h"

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
    : desktop_(desktop), title_(std::move(title)), symbol_(std::move(symbol)), panel_(std::make_unique<PanelWindow>()) {
  panel_->setWindowTitle(title_);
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

void StatusItem::showPanel() {
  if (panel_->isVisible()) return;
  panel_->adjustSize();
  const QSize size = panel_->size();
  panel_->setGeometry(desktop_.toNative(panelFrameFor(size.width(), size.height())));
  panel_->show();
  panel_->raise();
  panel_->activateWindow();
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

Rect StatusItem::panelFrameFor(double width, double height) const {
  const Rect icon = iconFrame();
  std::optional<Screen> screen;
  for (const Screen& s : desktop_.screens()) {
    if (!icon.isEmpty() && s.frame.contains(icon.mid())) screen = s;
  }
  if (!screen) screen = desktop_.mainScreen();
  if (!screen) return {0, 0, width, height};
  const Rect usable = screen->visibleFrame;

  // Without a known icon the panel opens at the top right, where a menu-bar icon would be.
  const double anchorX = icon.isEmpty() ? usable.maxX() - kScreenMargin - width / 2 : icon.midX();
  double x = anchorX - width / 2;
  x = std::max(usable.minX() + kScreenMargin, std::min(x, usable.maxX() - width - kScreenMargin));

  double y;
  if (icon.isEmpty() || icon.midY() >= screen->frame.midY()) {
    // Icon at the top: the panel hangs below it.
    const double top = icon.isEmpty() ? usable.maxY() : std::min(icon.minY(), usable.maxY());
    y = top - kPanelGap - height;
  } else {
    // A panel at the bottom edge (common on Linux desktops): the panel stands above the icon.
    y = std::max(icon.maxY(), usable.minY()) + kPanelGap;
  }
  return {x, y, width, height};
}

}  // namespace orvella::desktop
