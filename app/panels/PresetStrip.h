#pragma once
// The row of preset chips at the top of a tab. It knows no store: the tab hands it (id, name)
// pairs in the store's order and the active id, and hears applyRequested() when a chip is clicked
// and deleteRequested() when a chip's context-menu item "Delete “name”" is chosen (no
// confirmation). The active chip shows a checkmark, the green tint and a faint green capsule.
// With no presets the strip is hidden and takes no space.
//
// From the keyboard a chip applies its preset on Space, opens its context menu on the Menu key or
// Shift+F10 and deletes its preset on Delete, as the menu's item does. To a screen reader a chip is
// a button, checked while its preset is the active one, whose actions press, show the menu and
// delete. Tab goes through the chips from left to right, in their place in the tab's order.
//
// The tab calls setPresets() whenever the list or the compared settings change; the chips are
// made again each time, and a chip with the keyboard focus hands it on to its preset's new chip
// (or, its preset deleted, to the chip now in its place).
// Main thread only.
#include <QString>
#include <QUuid>
#include <QWidget>

#include <optional>
#include <vector>

class QAbstractButton;
class QHBoxLayout;
class QMenu;

namespace orvella {

class PresetStrip final : public QWidget {
  Q_OBJECT

 public:
  struct Entry {
    QUuid id;
    QString name;
  };

  explicit PresetStrip(QWidget* parent = nullptr);

  void setPresets(std::vector<Entry> presets, std::optional<QUuid> activeID);

  // The chips in list order, and whether each is marked active.
  std::vector<QAbstractButton*> chips() const;
  static bool isActive(const QAbstractButton* chip);
  // The context menu of a chip (its one item deletes the preset); the caller owns it.
  QMenu* makeContextMenu(QAbstractButton* chip);

 signals:
  void applyRequested(QUuid id);
  void deleteRequested(QUuid id);

 private:
  QWidget* row_;
  QHBoxLayout* rowLayout_;
  std::vector<QAbstractButton*> chips_;
};

}  // namespace orvella
