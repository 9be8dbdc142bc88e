#include "app/panels/MenuBarView.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <initializer_list>

#include "app/audio/AudioInputManager.h"
#include "app/panels/AudioControlsView.h"
#include "app/panels/CameraControlsView.h"
#include "app/panels/FocusRing.h"
#include "app/panels/PanelStyle.h"
#include "app/panels/SegmentedPicker.h"
#include "app/shell/MenuBarOnboarding.h"
#include "app/shell/ModifierKeys.h"
#include "app/shell/UpdaterManager.h"
#include "app/video/CameraManager.h"
#include "platform/desktop/Desktop.h"
#include "platform/desktop/SymbolImage.h"
#include "platform/login/LoginItemService.h"

namespace orvella {

namespace {

bool loginItemEnabled() { return login::LoginItemService::mainApp().status() == login::LoginItemStatus::enabled; }

// Read once, on first use, from the bundle the program runs in.
const QString& appVersion() {
  static const QString version = MenuBarView::versionText(Bundle::main());
  return version;
}

}  // namespace

QString MenuBarView::versionText(const QString& version) { return version.isEmpty() ? QStringLiteral("—") : version; }

QString MenuBarView::versionText(const std::optional<Bundle>& bundle) {
  const std::optional<std::string> version = bundle ? bundle->infoString("CFBundleShortVersionString") : std::nullopt;
  return versionText(version ? QString::fromStdString(*version) : QString());
}

MenuBarView::MenuBarView(const PanelEnvironment& environment, QWidget* parent)
    : QWidget(parent), environment_(environment), launchAtLoginValue_(loginItemEnabled()) {
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(12, 12, 12, 12);
  stack->setSpacing(10);
  setFixedSize(kWidth, kHeight);

  tabSwitch_ = new SegmentedPicker({tr("Camera"), tr("Mic")});
  tabSwitch_->setKind(SegmentedPicker::Kind::tabs);
  stack->addWidget(tabSwitch_);
  tabHolder_ = new QVBoxLayout;
  tabHolder_->setContentsMargins(0, 0, 0, 0);
  stack->addLayout(tabHolder_, 1);
  divider_ = PanelStyle::divider();
  stack->addWidget(divider_);

  auto* watermarkRow = new QHBoxLayout;
  watermarkRow->setSpacing(6);
  watermarkRow->addStretch(1);
  watermark_ = new QCheckBox(tr("Watermark"));
  watermark_->setFont(desktop::SystemStyle::font(desktop::TextStyle::caption2));
  watermark_->setAttribute(Qt::WA_MacMiniSize);
  watermark_->setToolTip(tr("Shows a small watermark with the maker's web address on the video output. Off by default."));
  watermarkRow->addWidget(watermark_);
  stack->addLayout(watermarkRow);

  auto* footer = new QHBoxLayout;
  footer->setSpacing(10);
  launchAtLogin_ = new QCheckBox(tr("Start at login"));
  launchAtLogin_->setFont(desktop::SystemStyle::font(desktop::TextStyle::caption));
  launchAtLogin_->setAttribute(Qt::WA_MacSmallSize);
  launchAtLogin_->setChecked(launchAtLoginValue_);
  footer->addWidget(launchAtLogin_);
  footer->addStretch(1);

  more_ = new QToolButton;
  more_->setIcon(desktop::SymbolImage::icon(QStringLiteral("ellipsis.circle"), palette().color(QPalette::ButtonText)));
  more_->setAutoRaise(true);
  more_->setPopupMode(QToolButton::InstantPopup);
  more_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
  more_->setToolTip(tr("More"));
  more_->setAccessibleName(tr("More"));  // a symbol only: its help text names it
  PanelStyle::setControlSize(more_, ControlSize::small);
  more_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  moreMenu_ = new QMenu(more_);
  QAction* check = moreMenu_->addAction(tr("Check for Updates…"));
  locate_ = moreMenu_->addAction(tr("Show Where Orvella's Icon Is"));
  // Only where there is an icon to show: without a tray the panel is the program's one window, and
  // the item would close it for a help that points at nothing.
  const auto offerLocation = [this] { locate_->setVisible(desktop::Desktop::current().showsStatusItemIcon()); };
  offerLocation();
  connect(moreMenu_, &QMenu::aboutToShow, this, offerLocation);
  moreMenu_->addSeparator();
  QAction* version = moreMenu_->addAction(tr("Version ") + appVersion());
  version->setEnabled(false);
  more_->setMenu(moreMenu_);
  footer->addWidget(more_);

  quit_ = new QPushButton(tr("Quit"));
  PanelStyle::setControlSize(quit_, ControlSize::small);
  footer->addWidget(quit_);
  stack->addLayout(footer);

  connect(tabSwitch_, &SegmentedPicker::selected, this, [this](int index) { setTab(index == 0 ? Tab::camera : Tab::mic); });
  connect(launchAtLogin_, &QCheckBox::clicked, this, [this](bool on) { setLaunchAtLogin(on); });
  if (UpdaterManager* updater = environment_.updater) {
    check->setEnabled(updater->canCheck());
    connect(updater, &UpdaterManager::canCheckChanged, check, &QAction::setEnabled);
    connect(check, &QAction::triggered, updater, &UpdaterManager::checkForUpdates);
  }
  connect(locate_, &QAction::triggered, this, [] { MenuBarOnboarding::replay(); });
  connect(quit_, &QPushButton::clicked, qApp, &QCoreApplication::quit);
  if (CameraManager* camera = environment_.camera) {
    watermark_->setChecked(camera->kestWatermarkOptIn());
    connect(watermark_, &QCheckBox::clicked, camera, [camera](bool on) { camera->setKestWatermarkOptIn(on); });
    connect(camera, &CameraManager::kestWatermarkOptInChanged, watermark_,
            [this, camera] { watermark_->setChecked(camera->kestWatermarkOptIn()); });
  }

  focusRing_ = new FocusRing(this);

  tab_ = Tab::mic;  // so that the first setTab builds the camera tab
  setTab(Tab::camera);
}

MenuBarView::~MenuBarView() = default;

void MenuBarView::setTab(Tab tab) {
  tabSwitch_->setCurrentIndex(tab == Tab::camera ? 0 : 1);
  if (tab == tab_ && content_) return;
  tab_ = tab;
  // The other tab goes with its view state (a preset name being typed, scroll position).
  if (content_) {
    tabHolder_->removeWidget(content_);
    content_->hide();
    content_->deleteLater();
  }
  ModifierKeys& modifiers = ModifierKeys::shared();
  if (tab == Tab::mic) {
    content_ = new AudioControlsView(*environment_.audio, *environment_.presets, modifiers);
  } else {
    content_ = new CameraControlsView(*environment_.camera, *environment_.presets, modifiers);
  }
  tabHolder_->addWidget(content_);
  // A new widget joins the end of its window's focus chain and of its parent's children, behind
  // the footer: the tab goes back in front of it, so that Tab, Shift+Tab and a screen reader go
  // through the panel from top to bottom (the switch, the tab's own controls, then the footer).
  content_->stackUnder(divider_);
  QWidget* last = nullptr;  // the tab's last control in the chain
  for (QWidget* w = content_->nextInFocusChain(); content_->isAncestorOf(w); w = w->nextInFocusChain()) {
    if (w->focusPolicy() != Qt::NoFocus) last = w;
  }
  if (!last) return;
  for (QWidget* footer : std::initializer_list<QWidget*>{watermark_, launchAtLogin_, more_, quit_}) {
    QWidget::setTabOrder(last, footer);
    last = footer;
  }
}

void MenuBarView::setLaunchAtLogin(bool enabled) {
  launchAtLogin_->setChecked(enabled);
  if (enabled == launchAtLoginValue_) return;
  launchAtLoginValue_ = enabled;
  // The reaction runs on every change, its own included: a failed request falls back to the
  // service's real status, which runs the opposite request once.
  login::LoginItemService& service = login::LoginItemService::mainApp();
  const bool ok = enabled ? service.registerApp() : service.unregisterApp();
  if (!ok) setLaunchAtLogin(loginItemEnabled());
}

void MenuBarView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  panelVisibilityChanged(true);
}

void MenuBarView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  panelVisibilityChanged(false);
}

void MenuBarView::panelVisibilityChanged(bool visible) {
  if (visible == shown_) return;
  shown_ = visible;
  if (environment_.camera) environment_.camera->setPanelVisible(visible);
  if (AudioInputManager* audio = environment_.audio) {
    audio->setPanelVisible(visible);
    audio->rebuildEngine();
  }
}

}  // namespace orvella
