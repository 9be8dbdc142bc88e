#pragma once
// A pull-down menu: a button titled with the current choice that opens a list of items; the item
// that matches carries a checkmark. chosen() reports the item picked by its index.
//
// Main thread only.
#include <QStringList>
#include <QToolButton>

#include "app/panels/PanelStyle.h"

class QMenu;

namespace orvella {

class PullDownMenu final : public QToolButton {
  Q_OBJECT

 public:
  explicit PullDownMenu(const QStringList& items, ControlSize size = ControlSize::small, QWidget* parent = nullptr);

  // The title, and which item carries the checkmark (-1: none).
  void setChoice(const QString& title, int checkedIndex);
  QMenu* itemMenu() const { return menu_; }
  int checkedIndex() const;

 signals:
  void chosen(int index);

 private:
  QMenu* menu_;
};

}  // namespace orvella
