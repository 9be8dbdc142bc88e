#include "app/shell/CoachMarkController.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QWidget>

#include <cmath>

#include "platform/desktop/SystemStyle.h"
#include "platform/desktop/WindowLevel.h"

namespace orvella {

namespace {

constexpr double kArrowHeight = 9;
constexpr double kArrowHalfWidth = 9;
constexpr double kCorner = 10;
constexpr double kPaddingX = 16;
constexpr double kPaddingY = 12;
constexpr double kMaxTextWidth = 260;
constexpr double kScreenInset = 8;
constexpr double kIconGap = 2;

// The bubble's two runs: a semibold headline and a dimmer explanation, wrapped at kMaxTextWidth.
std::unique_ptr<QTextDocument> makeText() {
  auto doc = std::make_unique<QTextDocument>();
  doc->setDocumentMargin(0);
  QTextCursor cursor(doc.get());
  QTextBlockFormat block;
  block.setAlignment(Qt::AlignLeft);
  block.setLineHeight(2, QTextBlockFormat::LineDistanceHeight);
  cursor.setBlockFormat(block);

  QTextCharFormat title;
  title.setFont(desktop::SystemStyle::systemFont(13, QFont::DemiBold));
  title.setForeground(QColor(255, 255, 255));
  cursor.insertText(QStringLiteral("Orvella is up here"), title);
  cursor.insertBlock(block);

  QTextCharFormat body;
  body.setFont(desktop::SystemStyle::systemFont(11, QFont::Normal));
  QColor dim(255, 255, 255);
  dim.setAlphaF(0.75f);
  body.setForeground(dim);
  cursor.insertText(QStringLiteral("Click the icon any time to open your camera & mic controls."), body);
  doc->setTextWidth(kMaxTextWidth);
  return doc;
}

}  // namespace

// The bubble's drawing, in Qt's y-down coordinates: the arrow at the top, the body below it.
class CoachMarkContentView final : public QWidget {
 public:
  CoachMarkContentView() : text_(makeText().release()) {
    text_->setParent(this);
    setAttribute(Qt::WA_TranslucentBackground);
  }

  double arrowX = 0;

  static QSizeF fittingSize() {
    static const QSizeF size = [] {
      auto doc = makeText();
      const double w = std::ceil(doc->idealWidth()) + 2 * kPaddingX;
      const double h = std::ceil(doc->size().height()) + 2 * kPaddingY + kArrowHeight;
      return QSizeF(w, h);
    }();
    return size;
  }

  double arrowTipX() const {
    const double w = width();
    return std::min(std::max(kCorner + kArrowHalfWidth, arrowX), w - (kCorner + kArrowHalfWidth));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const double w = width(), h = height();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(0, kArrowHeight, w, h - kArrowHeight), kCorner, kCorner);
    const double tip = arrowTipX();
    QPainterPath arrow;
    arrow.moveTo(tip - kArrowHalfWidth, kArrowHeight);
    arrow.lineTo(tip, 0);
    arrow.lineTo(tip + kArrowHalfWidth, kArrowHeight);
    arrow.closeSubpath();
    path = path.united(arrow);
    QColor fill = QColor::fromRgbF(0.11f, 0.11f, 0.11f);
    fill.setAlphaF(0.96f);
    p.fillPath(path, fill);

    p.translate(kPaddingX, kArrowHeight + kPaddingY);
    text_->drawContents(&p, QRectF(0, 0, w - 2 * kPaddingX, h - kArrowHeight - 2 * kPaddingY));
  }

 private:
  QTextDocument* text_;  // a child of the view
};

// The bubble's window: never key, never main, transparent to the mouse, above the main menu, on
// every workspace (an override-redirect tooltip-type window on X11).
class CoachMarkPanel final : public QWidget {
 public:
  CoachMarkPanel() {
    setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowTransparentForInput |
                   Qt::WindowDoesNotAcceptFocus);
    desktop::applyWindowLevel(*this, desktop::windowLevel(desktop::WindowLevelKey::mainMenu) + 1);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    content = new CoachMarkContentView;
    content->setParent(this);
  }
  CoachMarkContentView* content;
};

QSizeF CoachMarkController::bubbleSize() { return CoachMarkContentView::fittingSize(); }

std::shared_ptr<CoachMarkController> CoachMarkController::create(const desktop::Rect& iconFrame,
                                                                 const desktop::Screen& screen, double durationSeconds) {
  std::shared_ptr<CoachMarkController> controller(new CoachMarkController(iconFrame, screen));
  controller->installDismissTriggers(durationSeconds);
  return controller;
}

CoachMarkController::CoachMarkController(const desktop::Rect& iconFrame, const desktop::Screen& screen)
    : desktop_(desktop::Desktop::current()), panel_(std::make_unique<CoachMarkPanel>()) {
  const QSizeF size = bubbleSize();
  const double W = size.width(), H = size.height();
  const double minX = screen.frame.minX(), maxX = screen.frame.maxX();
  const double midX = iconFrame.midX();
  // Centred under the icon, then kept inside the screen's edges; the left margin wins.
  const double x = std::min(std::max(midX - W / 2, minX + kScreenInset), std::max(minX + kScreenInset, maxX - W - kScreenInset));
  const double y = iconFrame.minY() - kIconGap - H;
  frame_ = {x, y, W, H};

  panel_->content->setGeometry(0, 0, static_cast<int>(W), static_cast<int>(H));
  panel_->content->arrowX = midX - x;
  panel_->content->update();
  panel_->setGeometry(desktop_.toNative(frame_));
}

CoachMarkController::~CoachMarkController() {
  // Nothing may call back into a controller that is gone.
  if (timeoutTask_) timeoutTask_->cancel();
  if (globalMonitor_) desktop_.removeMonitor(*globalMonitor_);
  if (localMonitor_) desktop_.removeMonitor(*localMonitor_);
  if (screenObserver_) desktop_.removeObserver(*screenObserver_);
}

void CoachMarkController::installDismissTriggers(double durationSeconds) {
  std::weak_ptr<CoachMarkController> weak = weak_from_this();
  auto dismissLater = [weak] {
    rt::DispatchQueue::main().async([weak] {
      if (auto self = weak.lock()) self->dismiss();
    });
  };
  globalMonitor_ = desktop_.addGlobalMonitor(desktop::EventMasks::anyMouseDown,
                                             [dismissLater](const desktop::DesktopEvent&) { dismissLater(); });
  localMonitor_ = desktop_.addLocalMonitor(
      desktop::EventMasks::anyMouseDown,
      [dismissLater](const desktop::DesktopEvent& event) -> std::optional<desktop::DesktopEvent> {
        dismissLater();
        return event;  // the click goes on to its target
      });
  screenObserver_ = desktop_.observeScreenParameters([weak] {
    if (auto self = weak.lock()) self->dismissFromNotification();
  });
  timeoutTask_ = std::make_shared<rt::WorkItem>([weak] {
    if (auto self = weak.lock()) self->dismiss();
  });
  rt::DispatchQueue::main().asyncAfter(rt::seconds(durationSeconds), timeoutTask_);
}

void CoachMarkController::orderFrontRegardless() {
  panel_->show();
  panel_->raise();
}

void CoachMarkController::dismiss() {
  if (!panel_->isVisible() && !onDismiss_) return;  // dismissed already
  if (timeoutTask_) {
    timeoutTask_->cancel();
    timeoutTask_.reset();
  }
  if (globalMonitor_) desktop_.removeMonitor(*std::exchange(globalMonitor_, std::nullopt));
  if (localMonitor_) desktop_.removeMonitor(*std::exchange(localMonitor_, std::nullopt));
  if (screenObserver_) desktop_.removeObserver(*std::exchange(screenObserver_, std::nullopt));
  panel_->hide();
  if (auto callback = std::exchange(onDismiss_, nullptr)) callback();
}

bool CoachMarkController::isVisible() const { return panel_->isVisible(); }
double CoachMarkController::arrowX() const { return panel_->content->arrowX; }
double CoachMarkController::arrowTipX() const { return panel_->content->arrowTipX(); }
QWidget* CoachMarkController::panelWidget() const { return panel_.get(); }

}  // namespace orvella
