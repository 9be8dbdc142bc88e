#include "app/panels/ControlSection.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <vector>

#include "app/panels/PanelStyle.h"
#include "platform/defaults/DefaultsStore.h"
#include "platform/desktop/AccessibleStates.h"
#include "platform/desktop/SymbolImage.h"
#include "platform/desktop/SystemStyle.h"

namespace orvella {

using desktop::HierarchyLevel;
using desktop::SystemStyle::foreground;

namespace {

constexpr int kPadding = 10;
constexpr int kSpacing = 8;
constexpr double kCorner = 8;
constexpr int kChevronSize = 9;
constexpr int kAnimationMs = 150;

// Every live card, so that cards sharing a title follow one another.
std::vector<ControlSection*>& liveSections() {
  static std::vector<ControlSection*> sections;
  return sections;
}

}  // namespace

// The header row: the whole row is the button, the space between title and chevron included.
class ControlSectionHeader final : public QAbstractButton {
  Q_OBJECT

 public:
  ControlSectionHeader(const QString& title, QWidget* parent) : QAbstractButton(parent), title_(title) {
    setText(title.toUpper());
    setFont(desktop::SystemStyle::font(desktop::TextStyle::caption2, QFont::DemiBold));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    animation_.setDuration(kAnimationMs);
    animation_.setEasingCurve(QEasingCurve::OutCubic);
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
      angle_ = v.toDouble();
      update();
    });
  }

  // A quarter turn (pointing down) while open, none (pointing right) while closed.
  void setOpen(bool open, bool animated) {
    const double target = open ? 90.0 : 0.0;
    animation_.stop();
    if (animated) {
      animation_.setStartValue(angle_);
      animation_.setEndValue(target);
      animation_.start();
    } else {
      angle_ = target;
      update();
    }
  }
  double chevronAngle() const { return animation_.state() == QAbstractAnimation::Running ? animation_.endValue().toDouble() : angle_; }
  // The title as written: what a screen reader says (the capitals are only drawn, and an ampersand
  // is no mnemonic here).
  const QString& title() const { return title_; }

  QSize sizeHint() const override {
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(text()) + 8 + kChevronSize, std::max(fm.height(), kChevronSize + 2)};
  }
  QSize minimumSizeHint() const override { return {kChevronSize, sizeHint().height()}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(font());
    p.setPen(foreground(palette(), HierarchyLevel::secondary));
    const QRect textRect = rect().adjusted(0, 0, -(kChevronSize + 8), 0);
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(font()).elidedText(text(), Qt::ElideRight, textRect.width()));
    const QRectF box(width() - kChevronSize, (height() - kChevronSize) / 2.0, kChevronSize, kChevronSize);
    p.translate(box.center());
    p.rotate(angle_);
    p.translate(-box.center());
    desktop::SymbolImage::paint(p, QStringLiteral("chevron.right"), box, foreground(palette(), HierarchyLevel::tertiary),
                                /*semibold=*/true);
  }

 private:
  QString title_;
  QVariantAnimation animation_;
  double angle_ = 0;
};

namespace {

// To assistive technologies a card is a group named by its title, and its header a button that
// says whether the card is open (expanded) or closed (collapsed) and opens or closes it on "press".
class AccessibleSectionHeader final : public QAccessibleWidget {
 public:
  explicit AccessibleSectionHeader(ControlSectionHeader* header) : QAccessibleWidget(header, QAccessible::Button) {}

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return header()->title();
    return QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.expandable = true;
    s.expanded = section()->isExpanded();
    s.collapsed = !s.expanded;
    return s;
  }
  QStringList actionNames() const override {
    return QStringList{pressAction(), toggleAction()} + QAccessibleWidget::actionNames();
  }
  void doAction(const QString& name) override {
    if (name == pressAction() || name == toggleAction()) {
      if (header()->isEnabled()) header()->click();
      return;
    }
    QAccessibleWidget::doAction(name);
  }

 private:
  ControlSectionHeader* header() const { return static_cast<ControlSectionHeader*>(widget()); }
  const ControlSection* section() const { return static_cast<const ControlSection*>(widget()->parentWidget()); }
};

class AccessibleSection final : public QAccessibleWidget {
 public:
  explicit AccessibleSection(ControlSection* section) : QAccessibleWidget(section, QAccessible::Grouping) {}
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return static_cast<const ControlSection*>(widget())->title();
    return QAccessibleWidget::text(t);
  }
};

QAccessibleInterface* accessibleSections(const QString& className, QObject* object) {
  if (className == QLatin1String(ControlSectionHeader::staticMetaObject.className())) {
    return new AccessibleSectionHeader(static_cast<ControlSectionHeader*>(object));
  }
  if (className == QLatin1String(ControlSection::staticMetaObject.className())) {
    return new AccessibleSection(static_cast<ControlSection*>(object));
  }
  return nullptr;
}

}  // namespace

ControlSection::ControlSection(QString title, QWidget* content, QWidget* parent)
    : QWidget(parent), title_(std::move(title)), content_(content), shownExpanded_(isExpanded()) {
  static const bool accessible = [] {
    QAccessible::installFactory(accessibleSections);
    return true;
  }();
  (void)accessible;
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  layout_->setSpacing(kSpacing);
  header_ = new ControlSectionHeader(title_, this);
  layout_->addWidget(header_);
  if (content_) layout_->addWidget(content_);
  // Leading-aligned only: a vertical alignment would size the stack by its hint and clip wrapped text
  // that needs more height at the card's width.
  layout_->setAlignment(Qt::AlignLeft);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  connect(header_, &QAbstractButton::clicked, this, &ControlSection::toggle);
  liveSections().push_back(this);
  refresh(false);
}

ControlSection::~ControlSection() { std::erase(liveSections(), this); }

QWidget* ControlSection::header() const { return header_; }
double ControlSection::chevronRotation() const { return header_->chevronAngle(); }

std::string ControlSection::storageKey(const QString& title) { return "section-expanded-" + title.toStdString(); }

bool ControlSection::isExpanded() const {
  const std::string key = storageKey(title_);
  const DefaultsStore& defaults = DefaultsStore::standard();
  return defaults.contains(key) ? defaults.boolForKey(key) : true;
}

void ControlSection::setExpanded(bool expanded) {
  DefaultsStore::standard().setBool(storageKey(title_), expanded);
  const auto sections = liveSections();
  for (ControlSection* section : sections) {
    if (section->title_ == title_) section->refresh(true);
  }
}

void ControlSection::toggle() { setExpanded(!isExpanded()); }

void ControlSection::refresh(bool animated) {
  const bool expanded = isExpanded();
  if (content_) {
    // A card closed with the focus inside (a screen reader's action on its header) keeps the
    // focus at the card, on its header, instead of handing it on to the next card.
    if (!expanded) PanelStyle::handFocusOver(content_, header_);
    content_->setVisible(expanded);
  }
  header_->setOpen(expanded, animated && expanded != shownExpanded_);
  if (expanded == shownExpanded_) return;
  shownExpanded_ = expanded;
  QAccessible::State changed;
  changed.expanded = true;
  changed.collapsed = true;
  desktop::AccessibleStates::changed(header_, changed);
  emit expandedChanged(expanded);
}

void ControlSection::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath card;
  card.addRoundedRect(QRectF(rect()), kCorner, kCorner);
  QColor fill = foreground(palette(), HierarchyLevel::quaternary);
  fill.setAlphaF(fill.alphaF() * 0.4f);
  p.fillPath(card, fill);
}

}  // namespace orvella

#include "ControlSection.moc"
