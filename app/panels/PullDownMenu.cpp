#include "app/panels/PullDownMenu.h"

#include <QMenu>

#include "platform/desktop/SymbolImage.h"

namespace orvella {

QString PullDownMenu::escaped(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

PullDownMenu::PullDownMenu(const QString& name, const QStringList& items, ControlSize size, QWidget* parent)
    : QPushButton(parent), items_(items), menu_(new QMenu(this)) {
  setAccessibleName(name);
  PanelStyle::setControlSize(this, size);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  PanelStyle::takeWheelOnlyWhenFocused(this);
  for (int i = 0; i < items.size(); ++i) {
    QAction* item = menu_->addAction(escaped(items[i]));
    connect(item, &QAction::triggered, this, [this, i] { emit chosen(i); });
  }
  setMenu(menu_);
}

void PullDownMenu::setChoice(const std::optional<QString>& current, const QString& fallback) {
  title_ = current.value_or(fallback);
  setText(escaped(title_));
  if (accessibleDescription() != title_) setAccessibleDescription(title_);
  checked_ = current ? static_cast<int>(items_.indexOf(*current)) : -1;
  const QIcon check = desktop::SymbolImage::icon(QStringLiteral("checkmark"), palette().color(QPalette::WindowText));
  const QList<QAction*> actions = menu_->actions();
  for (int i = 0; i < actions.size(); ++i) {
    const bool checked = i == checked_;
    actions[i]->setIcon(checked ? check : QIcon());
    actions[i]->setIconVisibleInMenu(checked);
  }
}

}  // namespace orvella
