#include "app/panels/PullDownMenu.h"

#include <QMenu>

#include "platform/desktop/SymbolImage.h"

namespace orvella {

PullDownMenu::PullDownMenu(const QStringList& items, ControlSize size, QWidget* parent)
    : QToolButton(parent), menu_(new QMenu(this)) {
  setPopupMode(QToolButton::InstantPopup);
  setToolButtonStyle(Qt::ToolButtonTextOnly);
  PanelStyle::setControlSize(this, size);
  for (int i = 0; i < items.size(); ++i) {
    QAction* item = menu_->addAction(items[i]);
    connect(item, &QAction::triggered, this, [this, i] { emit chosen(i); });
  }
  setMenu(menu_);
}

void PullDownMenu::setChoice(const QString& title, int checkedIndex) {
  setText(title);
  const QIcon check = desktop::SymbolImage::icon(QStringLiteral("checkmark"), palette().color(QPalette::WindowText));
  const QList<QAction*> items = menu_->actions();
  for (int i = 0; i < items.size(); ++i) {
    QAction* item = items[i];
    const bool checked = i == checkedIndex;
    item->setIcon(checked ? check : QIcon());
    item->setIconVisibleInMenu(checked);
    item->setData(checked);
  }
}

int PullDownMenu::checkedIndex() const {
  const QList<QAction*> items = menu_->actions();
  for (int i = 0; i < items.size(); ++i) {
    if (items[i]->data().toBool()) return i;
  }
  return -1;
}

}  // namespace orvella
