#include "app/panels/PullDownMenu.h"

#include <QActionGroup>
#include <QMenu>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOptionMenuItem>

#include "platform/desktop/SymbolImage.h"

namespace orvella {

namespace {

// Draws the items as plain ones: the current item's mark is its checkmark symbol, where a desktop
// style would add its own indicator for a checked item of an exclusive group (Fusion's radio dot).
class CheckmarkMenuStyle final : public QProxyStyle {
 public:
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option); item && element == CE_MenuItem) {
      const QStyleOptionMenuItem plain = withoutIndicator(*item);
      QProxyStyle::drawControl(element, &plain, painter, widget);
      return;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
  }
  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                         const QWidget* widget) const override {
    if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option); item && type == CT_MenuItem) {
      const QStyleOptionMenuItem plain = withoutIndicator(*item);
      return QProxyStyle::sizeFromContents(type, &plain, size, widget);
    }
    return QProxyStyle::sizeFromContents(type, option, size, widget);
  }

 private:
  static QStyleOptionMenuItem withoutIndicator(QStyleOptionMenuItem item) {
    item.checkType = QStyleOptionMenuItem::NotCheckable;
    item.checked = false;
    return item;
  }
};

}  // namespace

QString PullDownMenu::escaped(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

PullDownMenu::PullDownMenu(const QString& name, const QStringList& items, ControlSize size, QWidget* parent)
    : QPushButton(parent), items_(items), menu_(new QMenu(this)) {
  setAccessibleName(name);
  PanelStyle::setControlSize(this, size);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  PanelStyle::takeWheelOnlyWhenFocused(this);
  auto* style = new CheckmarkMenuStyle;
  style->setParent(this);  // outlives the menu, which goes first
  menu_->setStyle(style);
  // One checked item at most (none while the value is no item's): a screen reader says "checked".
  auto* group = new QActionGroup(menu_);
  group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
  for (int i = 0; i < items.size(); ++i) {
    QAction* item = group->addAction(escaped(items[i]));
    item->setCheckable(true);
    menu_->addAction(item);
    connect(item, &QAction::triggered, this, [this, i] {
      const QPointer<PullDownMenu> self(this);
      emit chosen(i);
      // Picking toggled the item; the check stays where the choice is.
      if (self) showCheck();
    });
  }
  setMenu(menu_);
}

void PullDownMenu::setChoice(const std::optional<QString>& current, const QString& fallback) {
  title_ = current.value_or(fallback);
  setText(escaped(title_));
  if (accessibleDescription() != title_) setAccessibleDescription(title_);
  checked_ = current ? static_cast<int>(items_.indexOf(*current)) : -1;
  showCheck();
}

void PullDownMenu::showCheck() {
  const QIcon check = desktop::SymbolImage::icon(QStringLiteral("checkmark"), palette().color(QPalette::WindowText));
  const QList<QAction*> actions = menu_->actions();
  for (int i = 0; i < actions.size(); ++i) {
    const bool checked = i == checked_;
    actions[i]->setChecked(checked);
    actions[i]->setIcon(checked ? check : QIcon());
    actions[i]->setIconVisibleInMenu(checked);
  }
}

}  // namespace orvella
