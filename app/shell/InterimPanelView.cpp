/*
 * Builds the panel's fixed 240-wide column: a title, an update button tied to the environment's
 * updater, a button that replays the menu-bar onboarding, the version and Quit.
 */
#include "app/shell/InterimPanelView.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/shell/MenuBarOnboarding.h"
#include "app/shell/UpdaterManager.h"
#include "platform/desktop/SystemStyle.h"

namespace orvella {

InterimPanelView::InterimPanelView(const PanelEnvironment& environment, QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(10);

  auto* title = new QLabel(tr("Orvella"));
  title->setFont(desktop::SystemStyle::font(desktop::TextStyle::headline));
  column->addWidget(title);

  auto* check = new QPushButton(tr("Check for Updates…"));
  // With an updater, the button's enabled state follows canCheckChanged; without one it stays
  // disabled. Qt drops both connections if either object is destroyed.
  if (UpdaterManager* updater = environment.updater) {
    check->setEnabled(updater->canCheck());
    connect(updater, &UpdaterManager::canCheckChanged, check, &QPushButton::setEnabled);
    connect(check, &QPushButton::clicked, updater, &UpdaterManager::checkForUpdates);
  } else {
    check->setEnabled(false);
  }
  column->addWidget(check);

  auto* locate = new QPushButton(tr("Show Menu Bar Location"));
  connect(locate, &QPushButton::clicked, this, [] { MenuBarOnboarding::replay(); });
  column->addWidget(locate);

  const QString version = QCoreApplication::applicationVersion();
  // An empty application version shows a dash instead.
  auto* versionLabel = new QLabel(tr("Version ") + (version.isEmpty() ? QStringLiteral("—") : version));
  versionLabel->setFont(desktop::SystemStyle::font(desktop::TextStyle::caption));
  // Disabled, so it draws in the palette's dimmed text colour.
  versionLabel->setEnabled(false);
  column->addWidget(versionLabel);

  auto* quit = new QPushButton(tr("Quit"));
  connect(quit, &QPushButton::clicked, qApp, &QCoreApplication::quit);
  column->addWidget(quit);
  setFixedWidth(240);
}

}  // namespace orvella
