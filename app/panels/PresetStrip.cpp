#include "app/panels/PresetStrip.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include <cstdlib>

#include "app/panels/PanelStyle.h"
#include "platform/desktop/SymbolImage.h"

namespace orvella {

namespace {

constexpr int kChipSpacing = 6;
constexpr int kCheckSize = 9;
constexpr int kLabelSpacing = 3;

// A bordered capsule button at the small control size: an optional checkmark, then the name.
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

 private:
  QUuid id_;
  bool active_;
};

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
  // The old chips go later: this may run inside one of their own click signals.
  while (QLayoutItem* item = rowLayout_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  chips_.clear();
  if (presets.empty()) {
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
    rowLayout_->addWidget(chip);
    chips_.push_back(chip);
  }
  rowLayout_->addStretch(1);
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
  connect(remove, &QAction::triggered, this, [this, id] { emit deleteRequested(id); });
  return menu;
}

}  // namespace orvella
