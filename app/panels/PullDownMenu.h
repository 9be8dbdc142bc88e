#pragma once
// A pull-down menu: a button titled with the current choice that opens a list of items; the item
// whose name is the current choice is checked and carries a checkmark. chosen() reports the item picked by its
// index. Names are shown as they are (an ampersand is no mnemonic).
//
// To assistive technologies the menu is named by what it sets (`name`, "Look preset") and
// described by its title, the current choice; the items are checkable, the current one checked.
//
// Main thread only.
#include <QStringList>
#include <QPushButton>

#include <optional>

#include "app/panels/PanelStyle.h"

class QMenu;

namespace orvella {

class PullDownMenu final : public QPushButton {
  Q_OBJECT

 public:
  PullDownMenu(const QString& name, const QStringList& items, ControlSize size = ControlSize::small,
               QWidget* parent = nullptr);

  // Titled `current`, else `fallback`; the first item named `current` is checked.
  void setChoice(const std::optional<QString>& current, const QString& fallback);
  const QString& title() const { return title_; }
  QMenu* itemMenu() const { return menu_; }
  int checkedIndex() const { return checked_; }

  static QString escaped(QString text);

 signals:
  void chosen(int index);

 private:
  void showCheck();

  QStringList items_;
  QMenu* menu_;
  QString title_;
  int checked_ = -1;
};

}  // namespace orvella
