/*
 * Builds and runs the coach-mark bubble. The controller finds which screen edge holds the icon and
 * sizes a CoachMarkContentView from its laid-out text. It places a CoachMarkPanel beside the icon
 * within the screen's inset and records where the arrow should point. installDismissTriggers then
 * registers mouse monitors, an Escape grab, a screen observer and a timeout, each holding the
 * controller weakly; dismiss() removes them, hides the panel and runs onDismiss at most once. The
 * destructor removes whatever triggers remain.
 */
#include "app/shell/CoachMarkController.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QWidget>

#include <cmath>

#include "app/shell/MenuBarLocator.h"
#include "platform/desktop/SystemStyle.h"
#include "platform/desktop/WindowLevel.h"
#include "platform/desktop/WindowShape.h"

namespace orvella {

namespace {

using desktop::Edge;

constexpr double kArrowHeight = 9;
constexpr double kArrowHalfWidth = 9;
constexpr double kCorner = 10;
constexpr double kPaddingX = 16;
constexpr double kPaddingY = 12;
constexpr double kMaxTextWidth = 260;
constexpr double kScreenInset = 8;
constexpr double kIconGap = 2;
// The tip stays 10 + 9 = 19 from each end, so the arrow's base never runs into a rounded corner.
constexpr double kArrowInset = kCorner + kArrowHalfWidth;

// For a side panel the arrow lies along y instead of x.
bool sideways(Edge edge) { return edge == Edge::left || edge == Edge::right; }

QString headlineFor(Edge edge) {
  switch (edge) {
    case Edge::top: return QStringLiteral("Orvella is up here");
    case Edge::bottom: return QStringLiteral("Orvella is down here");
    case Edge::left:
    case Edge::right: return QStringLiteral("Orvella is over here");
  }
  // Reached only for a value outside the four listed edges.
  return {};
}

// The bubble's two runs: a semibold headline and a dimmer explanation, wrapped at kMaxTextWidth.
std::unique_ptr<QTextDocument> makeText(Edge edge) {
  auto doc = std::make_unique<QTextDocument>();
  doc->setDocumentMargin(0);
  QTextCursor cursor(doc.get());
  QTextBlockFormat block;
  block.setAlignment(Qt::AlignLeft);
  // Adds 2 extra pixels between lines.
  block.setLineHeight(2, QTextBlockFormat::LineDistanceHeight);
  cursor.setBlockFormat(block);

  QTextCharFormat title;
  title.setFont(desktop::SystemStyle::systemFont(13, QFont::DemiBold));
  title.setForeground(QColor(255, 255, 255));
  cursor.insertText(headlineFor(edge), title);
  // Starts a second block for the explanation, in the same block format.
  cursor.insertBlock(block);

  QTextCharFormat body;
  body.setFont(desktop::SystemStyle::systemFont(11, QFont::Normal));
  QColor dim(255, 255, 255);
  dim.setAlphaF(0.75f);
  body.setForeground(dim);
  cursor.insertText(QStringLiteral("Click the icon any time to open your camera & mic controls."), body);
  // Wraps at 260; idealWidth() can come out narrower for short text.
  doc->setTextWidth(kMaxTextWidth);
  return doc;
}

// The rounded body without the arrow: text plus padding.
QSizeF bodySize(Edge edge) {
  auto doc = makeText(edge);
  // Rounded up so the text is never clipped: an ideal width of 231.4 gives 232 + 32 = 264.
  return {std::ceil(doc->idealWidth()) + 2 * kPaddingX, std::ceil(doc->size().height()) + 2 * kPaddingY};
}

}  // namespace

// The bubble's drawing, in Qt's y-down coordinates: the body with the arrow on the side that faces
// the icon.
class CoachMarkContentView final : public QWidget {
 public:
  // The document leaves its unique_ptr and is owned from here on as the view's Qt child.
  explicit CoachMarkContentView(Edge edge) : edge_(edge), text_(makeText(edge).release()) {
    text_->setParent(this);
    setAttribute(Qt::WA_TranslucentBackground);
  }

  // The icon centre along the side that faces it, set by the controller; it may fall outside the
  // range the tip can reach.
  double arrowX = 0;

  // The whole bubble, arrow included.
  static QSizeF fittingSize(Edge edge) {
    const QSizeF body = bodySize(edge);
    // The arrow adds to the width for a side panel, otherwise to the height.
    return sideways(edge) ? QSizeF(body.width() + kArrowHeight, body.height())
                          : QSizeF(body.width(), body.height() + kArrowHeight);
  }

  double arrowTipX() const {
    const double length = sideways(edge_) ? height() : width();
    // With a width of 264 the tip stays within [19, 245]: an arrowX of 300 draws at 245, and 5
    // draws at 19.
    return std::min(std::max(kArrowInset, arrowX), length - kArrowInset);
  }

  QRectF body() const {
    const QRectF all(0, 0, width(), height());
    switch (edge_) {
      // A top-panel bubble sits below the icon, so its arrow strip is at the top of the widget.
      case Edge::top: return all.adjusted(0, kArrowHeight, 0, 0);
      case Edge::bottom: return all.adjusted(0, 0, 0, -kArrowHeight);
      case Edge::left: return all.adjusted(kArrowHeight, 0, 0, 0);
      case Edge::right: return all.adjusted(0, 0, -kArrowHeight, 0);
    }
    return all;
  }

  // The rounded body united with a triangle whose base lies on the body's edge and whose tip
  // touches the widget's edge.
  QPainterPath outline() const {
    const QRectF b = body();
    QPainterPath path;
    path.addRoundedRect(b, kCorner, kCorner);
    const double tip = arrowTipX();
    QPainterPath arrow;
    switch (edge_) {
      case Edge::top:
        arrow.moveTo(tip - kArrowHalfWidth, b.top());
        arrow.lineTo(tip, 0);
        arrow.lineTo(tip + kArrowHalfWidth, b.top());
        break;
      case Edge::bottom:
        arrow.moveTo(tip - kArrowHalfWidth, b.bottom());
        arrow.lineTo(tip, height());
        arrow.lineTo(tip + kArrowHalfWidth, b.bottom());
        break;
      case Edge::left:
        arrow.moveTo(b.left(), tip - kArrowHalfWidth);
        arrow.lineTo(0, tip);
        arrow.lineTo(b.left(), tip + kArrowHalfWidth);
        break;
      case Edge::right:
        arrow.moveTo(b.right(), tip - kArrowHalfWidth);
        arrow.lineTo(width(), tip);
        arrow.lineTo(b.right(), tip + kArrowHalfWidth);
        break;
    }
    arrow.closeSubpath();
    // One united path, so the fill and the window mask follow the same shape.
    return path.united(arrow);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Near-black at 96% opacity.
    QColor fill = QColor::fromRgbF(0.11f, 0.11f, 0.11f);
    fill.setAlphaF(0.96f);
    p.fillPath(outline(), fill);

    const QRectF b = body();
    // Moves the origin into the body's padding so the text is drawn inside it.
    p.translate(b.left() + kPaddingX, b.top() + kPaddingY);
    text_->drawContents(&p, QRectF(0, 0, b.width() - 2 * kPaddingX, b.height() - 2 * kPaddingY));
  }

 private:
  const Edge edge_;
  QTextDocument* text_;  // a child of the view
};

// The bubble's window: never key, never main, transparent to the mouse, above the main menu, on
// every workspace (an override-redirect tooltip-type window on X11).
class CoachMarkPanel final : public QWidget {
 public:
  explicit CoachMarkPanel(Edge edge) {
    setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowTransparentForInput |
                   Qt::WindowDoesNotAcceptFocus);
    // One level above the main menu, so the bubble shows over the menu bar.
    desktop::applyWindowLevel(*this, desktop::windowLevel(desktop::WindowLevelKey::mainMenu) + 1);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    content = new CoachMarkContentView(edge);
    content->setParent(this);
  }
  CoachMarkContentView* content;
};

QSizeF CoachMarkController::bubbleSize() {
  // Computed once on first call; the top-edge text never changes.
  static const QSizeF size = CoachMarkContentView::fittingSize(Edge::top);
  return size;
}

std::shared_ptr<CoachMarkController> CoachMarkController::create(const desktop::Rect& iconFrame,
                                                                 const desktop::Screen& screen, double durationSeconds) {
  // The constructor is private; arming waits until a shared_ptr owns the object, because
  // weak_from_this() is empty inside the constructor.
  std::shared_ptr<CoachMarkController> controller(new CoachMarkController(iconFrame, screen));
  controller->installDismissTriggers(durationSeconds);
  return controller;
}

CoachMarkController::CoachMarkController(const desktop::Rect& iconFrame, const desktop::Screen& screen)
    : desktop_(desktop::Desktop::current()), edge_(MenuBarLocator::edgeOf(iconFrame, screen)) {
  panel_ = std::make_unique<CoachMarkPanel>(edge_);
  // A top panel reuses the cached size; other edges measure their own headline.
  const QSizeF size = edge_ == Edge::top ? bubbleSize() : CoachMarkContentView::fittingSize(edge_);
  const double W = size.width(), H = size.height();
  const desktop::Rect& s = screen.frame;
  // Centred on the icon along the panel, then kept inside the screen's edges; the first margin
  // wins on a screen too small for the bubble.
  auto along = [](double mid, double length, double min, double max) {
    // Worked case: screen 0–1440, W 264, icon midX 1430 gives min(max(1298, 8), max(8, 1168)) =
    // 1168, so the arrow is at 262, which is drawn clamped at 245.
    return std::min(std::max(mid - length / 2, min + kScreenInset), std::max(min + kScreenInset, max - length - kScreenInset));
  };
  double x = 0, y = 0, arrow = 0;
  switch (edge_) {
    case Edge::top:
    case Edge::bottom:
      x = along(iconFrame.midX(), W, s.minX(), s.maxX());
      // Screen y grows upwards, so a bubble below a top icon ends kIconGap under the icon's minY.
      y = edge_ == Edge::top ? iconFrame.minY() - kIconGap - H : iconFrame.maxY() + kIconGap;
      arrow = iconFrame.midX() - x;
      break;
    case Edge::left:
    case Edge::right:
      // Along a side panel the top margin wins (y grows upwards here).
      y = std::min(std::max(iconFrame.midY() - H / 2, s.minY() + kScreenInset), s.maxY() - kScreenInset - H);
      x = edge_ == Edge::left ? iconFrame.maxX() + kIconGap : iconFrame.minX() - kIconGap - W;
      // Converts to a distance from the bubble's top: y 500, H 80 and icon midY 560 give 20.
      arrow = (y + H) - iconFrame.midY();  // from the bubble's top edge, downwards
      break;
  }
  frame_ = {x, y, W, H};

  // Sizes are truncated to whole pixels.
  panel_->content->setGeometry(0, 0, static_cast<int>(W), static_cast<int>(H));
  panel_->content->arrowX = arrow;
  panel_->content->update();
  panel_->setGeometry(desktop_.toNative(frame_));
  // Without compositing, the window is clipped to the outline so the corners and the area beside
  // the arrow do not show.
  if (!desktop_.compositingActive()) {
    panel_->setMask(desktop::WindowShape::mask(panel_->content->outline(), panel_->content->size()));
  }
}

CoachMarkController::~CoachMarkController() {
  // Nothing may call back into a controller that is gone.
  if (timeoutTask_) timeoutTask_->cancel();
  if (globalMonitor_) desktop_.removeMonitor(*globalMonitor_);
  if (localMonitor_) desktop_.removeMonitor(*localMonitor_);
  if (escapeKey_) desktop_.removeKeyGrab(*escapeKey_);
  if (screenObserver_) desktop_.removeObserver(*screenObserver_);
}

void CoachMarkController::installDismissTriggers(double durationSeconds) {
  // Weak references, so no trigger keeps the controller alive after its owner drops it.
  std::weak_ptr<CoachMarkController> weak = weak_from_this();
  auto dismissLater = [weak] {
    // Dismissal runs on a later main-queue turn, after the monitor callback has returned.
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
        // Returning the event unchanged lets the click reach its target.
        return event;  // the click goes on to its target
      });
  // No window of this application has the keyboard while the bubble shows (it takes no focus, and
  // the panel that offered "Show Where…" has closed): Escape is taken from the whole desktop until
  // the bubble goes, where the desktop allows it.
  escapeKey_ = desktop_.addKeyGrab(desktop::GrabbedKey::escape, [weak] {
    if (auto self = weak.lock()) self->dismiss();
  });
  screenObserver_ = desktop_.observeScreenParameters([weak] {
    if (auto self = weak.lock()) self->dismissFromNotification();
  });
  timeoutTask_ = std::make_shared<rt::WorkItem>([weak] {
    if (auto self = weak.lock()) self->dismiss();
  });
  // The work item is kept so that dismiss() or the destructor can cancel the timeout.
  rt::DispatchQueue::main().asyncAfter(rt::seconds(durationSeconds), timeoutTask_);
}

void CoachMarkController::orderFrontRegardless() {
  panel_->show();
  panel_->raise();
}

void CoachMarkController::dismiss() {
  // Hidden with no callback pending means already dismissed; a bubble not yet shown still goes
  // through when a callback is set.
  if (!panel_->isVisible() && !onDismiss_) return;  // dismissed already
  if (timeoutTask_) {
    timeoutTask_->cancel();
    timeoutTask_.reset();
  }
  // std::exchange clears each token before removing it, so a second call finds nothing to remove.
  if (globalMonitor_) desktop_.removeMonitor(*std::exchange(globalMonitor_, std::nullopt));
  if (localMonitor_) desktop_.removeMonitor(*std::exchange(localMonitor_, std::nullopt));
  if (escapeKey_) desktop_.removeKeyGrab(*std::exchange(escapeKey_, std::nullopt));
  if (screenObserver_) desktop_.removeObserver(*std::exchange(screenObserver_, std::nullopt));
  panel_->hide();
  // The callback is taken out before it runs, so it runs at most once, even if it calls dismiss()
  // again.
  if (auto callback = std::exchange(onDismiss_, nullptr)) callback();
}

bool CoachMarkController::isVisible() const { return panel_->isVisible(); }
double CoachMarkController::arrowX() const { return panel_->content->arrowX; }
// The drawn tip after clamping, unlike arrowX().
double CoachMarkController::arrowTipX() const { return panel_->content->arrowTipX(); }
QString CoachMarkController::headline() const { return headlineFor(edge_); }
QWidget* CoachMarkController::panelWidget() const { return panel_.get(); }

}  // namespace orvella
