/*
 * Builds and shows a small frameless floating window that tells the user where to find the
 * program's icon, according to the IconPlacement it is given. textsFor() picks a title, a hint and
 * a list of steps for the placement, and show() lays them out below an icon tile, adds one step
 * row per text, and adds either "Not Now"/"Show Me" or only "Got It". It then fixes the window's
 * size and centres it on the main screen's visible frame. The controller holds the current window
 * in window_ and the Show Me callback in onShowMe_. show() replaces both, and close() hides the
 * window, schedules its deletion and clears both.
 */
#include "app/shell/OnboardingFallbackController.h"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include "platform/desktop/Desktop.h"
#include "platform/desktop/SymbolImage.h"
#include "platform/desktop/SystemStyle.h"
#include "platform/desktop/WindowLevel.h"

namespace orvella {

namespace {

using desktop::HierarchyLevel;
using desktop::SystemStyle::font;
using desktop::SystemStyle::foreground;
using desktop::TextStyle;
using MenuBarLocator::IconPlacement;

// Fixed window width, also used to centre it: the frame's left edge is visible.midX() minus 210.
constexpr int kWidth = 420;

// What one placement says; each entry of steps becomes its own row with an arrow.
struct Texts {
  QString title;
  QString hint;
  QStringList steps;
};

// What a Linux desktop shows in place of the menu bar: a panel with a tray (status icons) at one
// of the screen's edges, or, on desktops such as stock GNOME, no tray at all.
Texts textsFor(const IconPlacement& placement) {
  const QString hint = QObject::tr("Look for this icon among the status icons of your desktop's panel.");
  // menuBarHidden and the default case share the same hint; the default case also takes every kind
  // not listed here, such as the one the tests call notPointable.
  switch (placement.kind()) {
    case IconPlacement::Kind::menuBarHidden:
      return {QObject::tr("Your panel is hidden"), hint,
              {QObject::tr("Move your pointer to the edge of the screen where your panel sits to reveal it."),
               QObject::tr("Then click Show Me and we'll point straight at the icon.")}};
    case IconPlacement::Kind::trayKeepsPosition:
      // The tray shows the icon but keeps its place to itself: say where it is, nothing more.
      return {QObject::tr("Orvella is running"),
              QObject::tr("Orvella's icon is among the status icons of your panel: click it to open the controls"),
              {QObject::tr("Some trays fold extra icons behind an arrow: look there if you don't see it."),
               QObject::tr("You can also choose Orvella in your application menu, or start it again: its controls "
                           "open.")}};
    case IconPlacement::Kind::noTray:
      return {QObject::tr("Orvella is running — this desktop has no tray"),
              QObject::tr("Without a tray for status icons, Orvella's controls open in a window of their own."),
              {QObject::tr("To open the controls again, choose Orvella in your application menu, or start it again."),
               QObject::tr("Closing the window keeps Orvella running for other apps; Quit at the bottom of the window "
                           "ends it."),
               QObject::tr("On GNOME, a tray extension (such as AppIndicator support) gives Orvella an icon in the "
                           "top bar.")}};
    default:
      return {QObject::tr("Orvella is running — its icon is just hidden"), hint,
              {QObject::tr("Your panel's tray doesn't tell where its icons sit, so we can't point at this one — look "
                           "among the status icons; some trays fold extra icons behind an arrow."),
               QObject::tr("Click the icon to open your camera & mic controls."),
               QObject::tr("You can also choose Orvella in your application menu, or start it again: its controls "
                           "open.")}};
  }
}

// The application's icon on a rounded, faintly filled tile.
class IconTile final : public QWidget {
 public:
  // 44 by 44 leaves a 9-point margin around the 26-point symbol (9 + 26 + 9 = 44).
  IconTile() { setFixedSize(44, 44); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath tile;
    tile.addRoundedRect(QRectF(rect()), 10, 10);
    p.fillPath(tile, foreground(palette(), HierarchyLevel::quaternary));
    desktop::SymbolImage::paint(p, QStringLiteral("video.badge.waveform"), QRectF(9, 9, 26, 26),
                                desktop::SystemStyle::accent(palette()));
  }
};

// A null color keeps the label's inherited text colour; with a non-null one, only WindowText is
// changed in the label's own palette copy.
QLabel* wrappingLabel(const QString& text, const QFont& f, const QColor* color = nullptr) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  label->setFont(f);
  // Plain text, so characters in translated strings are never read as markup.
  label->setTextFormat(Qt::PlainText);
  // A vertical Minimum policy keeps the label from shrinking below the height of its wrapped
  // lines.
  label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  if (color) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, *color);
    label->setPalette(pal);
  }
  return label;
}

// A borderless floating window that moves when its background is dragged.
class FallbackWindow final : public QWidget {
 public:
  FallbackWindow() {
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    desktop::applyWindowLevel(*this, desktop::windowLevel(desktop::WindowLevelKey::floating));
    setWindowTitle(QObject::tr("Finding Orvella"));
    setAutoFillBackground(true);
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    // Only the left button drags; other buttons leave dragging_ unchanged.
    if (event->button() != Qt::LeftButton) return;
    // The window manager moves it where it can; elsewhere the window follows the pointer itself.
    if (windowHandle() && windowHandle()->startSystemMove()) return;
    // Manual drag: keeps the grab point under the pointer. With the pointer at (500, 300) and the
    // frame's top-left corner at (400, 250), the offset is (100, 50), and each move puts the
    // corner at the pointer minus (100, 50).
    dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
    dragging_ = true;
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    // Moves only after a press that did not start a system move, because that path returns before
    // dragging_ is set.
    if (dragging_) move(event->globalPosition().toPoint() - dragOffset_);
  }
  void mouseReleaseEvent(QMouseEvent*) override { dragging_ = false; }

 private:
  QPoint dragOffset_;
  bool dragging_ = false;
};

}  // namespace

OnboardingFallbackController::OnboardingFallbackController() = default;

// QPointer yields null once the window is gone, so a window that was already deleted makes this a
// delete of nullptr. Windows released by an earlier show() are not deleted here.
OnboardingFallbackController::~OnboardingFallbackController() { delete window_.data(); }

void OnboardingFallbackController::show(const IconPlacement& placement, std::function<void()> onShowMe) {
  // Read before the move below, because a moved-from std::function is left in an unspecified
  // state.
  const bool offersShowMe = static_cast<bool>(onShowMe);
  onShowMe_ = std::move(onShowMe);
  const Texts texts = textsFor(placement);
  // Guards the lambdas: a window released to WA_DeleteOnClose can outlive the controller, and its
  // buttons then do nothing.
  QPointer<OnboardingFallbackController> self(this);
  auto onClose = [self] {
    if (self) self->close();
  };
  auto showMe = [self] {
    if (!self) return;
    // Copied first because close() clears onShowMe_. The window is therefore already hidden and
    // window() is already null when the callback runs.
    auto callback = self->onShowMe_;
    self->close();
    if (callback) callback();
  };

  // No parent: the window is owned through window_ and goes through close(), the destructor or the
  // release in show().
  auto* window = new FallbackWindow;
  auto* column = new QVBoxLayout(window);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(16);

  // The close box: it only hides the window; the controller keeps what it holds.
  auto* closeBox = new QToolButton;
  closeBox->setText(QStringLiteral("×"));
  closeBox->setAutoRaise(true);
  closeBox->setToolTip(QObject::tr("Close"));
  closeBox->setAccessibleName(QObject::tr("Close"));  // a symbol only
  closeBox->setFocusPolicy(Qt::NoFocus);
  QObject::connect(closeBox, &QToolButton::clicked, window, &QWidget::close);
  // Placed by hand rather than through the layout, so it sits in the top-left corner inside the
  // 24-point margin, over the content.
  closeBox->setParent(window);
  closeBox->setFixedSize(20, 20);
  closeBox->move(6, 4);

  auto* header = new QHBoxLayout;
  header->setSpacing(12);
  header->addWidget(new IconTile, 0, Qt::AlignVCenter);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  titles->addWidget(wrappingLabel(texts.title, font(TextStyle::headline)));
  // Passed by address only for the call; wrappingLabel copies the colour into the label's palette.
  const QColor secondary = foreground(window->palette(), HierarchyLevel::secondary);
  titles->addWidget(wrappingLabel(texts.hint, font(TextStyle::subheadline), &secondary));
  header->addLayout(titles, 1);
  column->addLayout(header);

  auto* steps = new QVBoxLayout;
  steps->setSpacing(8);
  const QColor tertiary = foreground(window->palette(), HierarchyLevel::tertiary);
  for (const QString& step : texts.steps) {
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    auto* arrow = new QLabel;
    arrow->setPixmap(desktop::SymbolImage::pixmap(QStringLiteral("arrow.turn.down.right"), 14, tertiary,
                                                  window->devicePixelRatioF()));
    // Top alignment keeps the arrow beside a step's first line when the step wraps.
    row->addWidget(arrow, 0, Qt::AlignTop);
    row->addWidget(wrappingLabel(step, font(TextStyle::callout)), 1);
    steps->addLayout(row);
  }
  column->addLayout(steps);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  QPushButton* defaultButton = nullptr;
  // Only a non-empty callback gets the Show Me button; an empty one gets only "Got It".
  if (offersShowMe) {
    auto* notNow = new QPushButton(QObject::tr("Not Now"));
    auto* showMeButton = new QPushButton(QObject::tr("Show Me"));
    // The window is the connection context, so these connections end when the window is deleted.
    QObject::connect(notNow, &QPushButton::clicked, window, onClose);
    QObject::connect(showMeButton, &QPushButton::clicked, window, showMe);
    buttons->addWidget(notNow);
    buttons->addWidget(showMeButton);
    defaultButton = showMeButton;
  } else {
    auto* gotIt = new QPushButton(QObject::tr("Got It"));
    QObject::connect(gotIt, &QPushButton::clicked, window, onClose);
    buttons->addWidget(gotIt);
    defaultButton = gotIt;
  }
  // Escape dismisses the window whatever it offers ("Not Now" or "Got It": both only close it).
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
  QObject::connect(escape, &QShortcut::activated, window, onClose);
  // In Qt, default-button behaviour only works inside dialogs, so Return and Enter get their own
  // shortcuts that click the marked button.
  defaultButton->setDefault(true);
  for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
    auto* shortcut = new QShortcut(QKeySequence(key), window);
    QObject::connect(shortcut, &QShortcut::activated, defaultButton, &QPushButton::click);
  }
  column->addLayout(buttons);

  // The steps wrap inside the fixed width; the height follows them.
  window->setFixedWidth(kWidth);
  // With a height-for-width layout, the height is the height of the wrapped text at 420 points;
  // otherwise it is the size hint's height.
  const int height = window->hasHeightForWidth() ? window->heightForWidth(kWidth) : window->sizeHint().height();
  window->setFixedHeight(height);

  desktop::Desktop& desk = desktop::Desktop::current();
  // Without a main screen, no geometry is set and the window system places the window.
  if (auto screen = desk.mainScreen()) {
    const desktop::Rect visible = screen->visibleFrame;
    // With a visible-frame centre of (720, 438) and a height of 200, the frame's origin is (510,
    // 338).
    const desktop::Rect frame{visible.midX() - kWidth / 2.0, visible.midY() - height / 2.0, double(kWidth),
                              double(height)};
    window->setGeometry(desk.toNative(frame));
  }

  // An earlier window still on screen stays there, but is no longer ours: it goes when closed.
  if (window_) {
    // A visible earlier window deletes itself when it is closed. A hidden one (for example, one
    // closed through its close box) is deleted from the event loop.
    if (window_->isVisible()) window_->setAttribute(Qt::WA_DeleteOnClose);
    else window_->deleteLater();
  }
  window_ = window;

  // The application is activated, then the window is shown, raised and activated, so the window's
  // Escape and Return shortcuts reach it.
  desk.activateApplication();
  window->show();
  window->raise();
  window->activateWindow();
}

void OnboardingFallbackController::close() {
  if (window_) {
    // Hidden at once, because deletion waits for the event loop.
    window_->hide();
    window_->deleteLater();  // the buttons that call this live in it
  }
  // Cleared at once, so window() returns null even before deletion, and a later click cannot run
  // an old callback.
  window_ = nullptr;
  onShowMe_ = nullptr;
}

}  // namespace orvella
