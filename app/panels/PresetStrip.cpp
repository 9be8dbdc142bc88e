#include "app/panels/PresetStrip.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <utility>

#include "app/panels/PanelStyle.h"
#include "platform/desktop/SymbolImage.h"

namespace orvella {

namespace {

constexpr int kChipSpacing = 6;
constexpr int kCheckSize = 9;
constexpr int kLabelSpacing = 3;

// A bordered capsule button at the small control size: an optional checkmark, then the name.
// Its context menu opens on a right click, the Menu key or Shift+F10; the Delete key deletes the
// preset as the menu's item does.
class PresetChip final : public QAbstractButton {
 public:
  PresetChip(QUuid id, const QString& name, bool active, QWidget* parent)
      : QAbstractButton(parent), id_(id), active_(active) {
    setText(name);
    setAccessibleName(name);  // as written: an ampersand in it is no mnemonic
    PanelStyle::setControlSize(this, ControlSize::small);
    setCursor(Qt::PointingHandCursor);
    setContextMenuPolicy(Qt::CustomContextMenu);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }

  QUuid id() const { return id_; }
  bool active() const { return active_; }

  // What the menu's item does.
  std::function<void()> onDelete;
  void requestDelete() {
    if (onDelete) onDelete();
  }
  // The context menu, as the Menu key opens it: at the chip's middle.
  void openContextMenu() {
    const QPoint at = rect().center();
    QContextMenuEvent event(QContextMenuEvent::Keyboard, at, mapToGlobal(at));
    QCoreApplication::sendEvent(this, &event);
  }

  QSize sizeHint() const override {
    const QFontMetrics fm(font());
    const int check = active_ ? kCheckSize + kLabelSpacing : 0;
    return {fm.horizontalAdvance(text()) + check + 20, fm.height() + 8};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath capsule;
    capsule.addRoundedRect(box, box.height() / 2, box.height() / 2);
    const QColor green = PanelStyle::fillColor(Tint::green, palette());
    QColor fill = green;
    fill.setAlphaF(active_ ? 0.18f : 0.0f);
    p.fillPath(capsule, fill);
    QColor border = active_ ? green : desktop::SystemStyle::foreground(palette(), desktop::HierarchyLevel::tertiary);
    if (isDown()) border = desktop::SystemStyle::accent(palette());
    p.setPen(QPen(border, 1));
    p.drawPath(capsule);

    const QColor ink = active_ ? green : palette().color(QPalette::ButtonText);
    const QFontMetrics fm(font());
    double x = (width() - (sizeHint().width() - 20)) / 2.0;
    if (active_) {
      QFont bold = font();
      bold.setWeight(QFont::Bold);
      desktop::SymbolImage::paint(p, QStringLiteral("checkmark"),
                                  QRectF(x, (height() - kCheckSize) / 2.0, kCheckSize, kCheckSize), ink, true);
      x += kCheckSize + kLabelSpacing;
    }
    p.setPen(ink);
    p.drawText(QRectF(x, 0, fm.horizontalAdvance(text()) + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
  }

  void keyPressEvent(QKeyEvent* event) override {
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (event->key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier) {
      openContextMenu();
      return;
    }
    if (event->key() == Qt::Key_Delete && modifiers == Qt::NoModifier) {
      requestDelete();
      return;
    }
    QAbstractButton::keyPressEvent(event);
  }

 private:
  QUuid id_;
  bool active_;
};

// To assistive technologies a chip is a button that is checked while its preset is the active
// one, and whose actions are those of its keys: press (apply), show the menu, delete.
class AccessiblePresetChip final : public QAccessibleWidget {
 public:
  explicit AccessiblePresetChip(PresetChip* chip) : QAccessibleWidget(chip, QAccessible::Button) {}

  static QString deleteAction() { return QStringLiteral("Delete"); }

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.checkable = true;
    s.checked = chip()->active();
    s.pressed = chip()->isDown();
    return s;
  }
  QStringList actionNames() const override {
    QStringList names;
    if (chip()->isEnabled()) names << pressAction() << showMenuAction() << deleteAction();
    return names + QAccessibleWidget::actionNames();
  }
  QString localizedActionName(const QString& name) const override {
    if (name == deleteAction()) return PresetStrip::tr("Delete");
    return QAccessibleWidget::localizedActionName(name);
  }
  QString localizedActionDescription(const QString& name) const override {
    if (name == deleteAction()) return PresetStrip::tr("Delete “%1”").arg(chip()->text());
    if (name == pressAction()) return PresetStrip::tr("Apply “%1”").arg(chip()->text());
    return QAccessibleWidget::localizedActionDescription(name);
  }
  QStringList keyBindingsForAction(const QString& name) const override {
    if (name == pressAction()) return {QStringLiteral("space")};
    if (name == showMenuAction()) return {QStringLiteral("<Shift>F10"), QStringLiteral("Menu")};
    if (name == deleteAction()) return {QStringLiteral("Delete")};
    return QAccessibleWidget::keyBindingsForAction(name);
  }
  void doAction(const QString& name) override {
    if (!chip()->isEnabled()) return;
    if (name == pressAction()) {
      chip()->click();
    } else if (name == showMenuAction()) {
      chip()->openContextMenu();
    } else if (name == deleteAction()) {
      chip()->requestDelete();
    } else {
      QAccessibleWidget::doAction(name);
    }
  }

 private:
  PresetChip* chip() const { return static_cast<PresetChip*>(widget()); }
};

QAccessibleInterface* accessibleChips(const QString&, QObject* object) {
  if (auto* chip = dynamic_cast<PresetChip*>(object)) return new AccessiblePresetChip(chip);
  return nullptr;
}

// The chips' row scrolls sideways only; a wheel that turns up and down scrolls it as well, or the
// chips beyond the edge could be reached only with a horizontal wheel or a trackpad.
class ChipScroller final : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;

 protected:
  void wheelEvent(QWheelEvent* event) override {
    if (std::abs(event->angleDelta().y()) > std::abs(event->angleDelta().x())) {
      QCoreApplication::sendEvent(horizontalScrollBar(), event);
      return;
    }
    QScrollArea::wheelEvent(event);
  }
};

}  // namespace

PresetStrip::PresetStrip(QWidget* parent) : QWidget(parent) {
  static const bool accessible = [] {
    QAccessible::installFactory(accessibleChips);
    return true;
  }();
  (void)accessible;
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new ChipScroller(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setFocusPolicy(Qt::NoFocus);  // its chips are the stops of the Tab key
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidgetResizable(true);
  row_ = new QWidget;
  rowLayout_ = new QHBoxLayout(row_);
  rowLayout_->setContentsMargins(0, 0, 0, 0);
  rowLayout_->setSpacing(kChipSpacing);
  scroll->setWidget(row_);
  outer->addWidget(scroll);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setVisible(false);
}

void PresetStrip::setPresets(std::vector<Entry> presets, std::optional<QUuid> activeID) {
  // A chip with the keyboard focus hands it to the new chip of its preset, or, once the preset is
  // deleted, to the chip now in its place, before it goes: the focus stays in the strip instead of
  // moving on to whatever follows (the chips are made again at every change of the settings).
  std::optional<std::pair<QUuid, std::size_t>> focused;
  for (std::size_t i = 0; i < chips_.size(); ++i) {
    if (chips_[i]->hasFocus()) focused = {static_cast<PresetChip*>(chips_[i])->id(), i};
  }
  std::vector<QWidget*> old;
  while (QLayoutItem* item = rowLayout_->takeAt(0)) {
    if (QWidget* w = item->widget()) old.push_back(w);
    delete item;
  }
  chips_.clear();
  // The old chips go later: this may run inside one of their own click signals.
  const auto dropOld = [&old] {
    for (QWidget* w : old) {
      w->hide();
      w->deleteLater();
    }
  };
  if (presets.empty()) {
    dropOld();
    setVisible(false);
    return;
  }
  auto* stack = new QLabel(row_);
  const int symbolSize = QFontMetrics(desktop::SystemStyle::font(desktop::TextStyle::caption)).height();
  stack->setPixmap(desktop::SymbolImage::pixmap(QStringLiteral("rectangle.stack"), symbolSize,
                                                PanelStyle::color(Tint::secondary, palette()), devicePixelRatioF()));
  rowLayout_->addWidget(stack);
  for (const Entry& entry : presets) {
    auto* chip = new PresetChip(entry.id, entry.name, activeID && *activeID == entry.id, row_);
    const QUuid id = entry.id;
    connect(chip, &QAbstractButton::clicked, this, [this, id] { emit applyRequested(id); });
    connect(chip, &QWidget::customContextMenuRequested, this, [this, chip](const QPoint& at) {
      QMenu* menu = makeContextMenu(chip);
      menu->setAttribute(Qt::WA_DeleteOnClose);
      menu->popup(chip->mapToGlobal(at));
    });
    chip->onDelete = [this, id] { emit deleteRequested(id); };
    rowLayout_->addWidget(chip);
    chips_.push_back(chip);
  }
  rowLayout_->addStretch(1);
  if (focused) {
    auto same = std::find_if(chips_.begin(), chips_.end(), [&](QAbstractButton* chip) {
      return static_cast<PresetChip*>(chip)->id() == focused->first;
    });
    QAbstractButton* heir = same != chips_.end() ? *same : chips_[std::min(focused->second, chips_.size() - 1)];
    heir->show();
    heir->setFocus(Qt::OtherFocusReason);
  }
  dropOld();
  // New chips join the end of the window's focus chain, behind everything else (the panel's
  // footer too): they go back to where the strip stands, after the last control before it.
  QWidget* before = nullptr;
  for (QWidget* w = previousInFocusChain(); w && w != this && w != window(); w = w->previousInFocusChain()) {
    if (w->focusPolicy() != Qt::NoFocus && !isAncestorOf(w)) {
      before = w;
      break;
    }
  }
  if (before) {
    for (QAbstractButton* chip : chips_) {
      QWidget::setTabOrder(before, chip);
      before = chip;
    }
  }
  const int height = chips_.front()->sizeHint().height();
  setFixedHeight(height);
  setVisible(true);
}

std::vector<QAbstractButton*> PresetStrip::chips() const { return chips_; }

bool PresetStrip::isActive(const QAbstractButton* chip) {
  auto* presetChip = dynamic_cast<const PresetChip*>(chip);
  return presetChip && presetChip->active();
}

QMenu* PresetStrip::makeContextMenu(QAbstractButton* chip) {
  auto* menu = new QMenu(this);
  const QUuid id = static_cast<PresetChip*>(chip)->id();
  // An ampersand in a name is text, not a menu mnemonic.
  QString name = chip->text();
  name.replace(QLatin1Char('&'), QStringLiteral("&&"));
  QAction* remove = menu->addAction(tr("Delete “%1”").arg(name));
  remove->setShortcut(QKeySequence(Qt::Key_Delete));  // shown beside the item: the key does it too
  connect(remove, &QAction::triggered, this, [this, id] { emit deleteRequested(id); });
  return menu;
}

}  // namespace orvella
