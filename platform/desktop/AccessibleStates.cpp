#include "platform/desktop/AccessibleStates.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QObject>

#include <utility>
#include <vector>

namespace orvella::desktop::AccessibleStates {
namespace {

constexpr const char* kPathPrefix = "/org/a11y/atspi/accessible/";

// An accessible object on the bus, (so): the bus name of its application and its path.
struct Reference {
  QString service;
  QDBusObjectPath path;
};

QDBusArgument& operator<<(QDBusArgument& argument, const Reference& reference) {
  argument.beginStructure();
  argument << reference.service << reference.path;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, Reference& reference) {
  argument.beginStructure();
  argument >> reference.service >> reference.path;
  argument.endStructure();
  return argument;
}

// The states that Qt 6.4's bridge does not pass on, by their AT-SPI names, with their values now.
std::vector<std::pair<QString, bool>> droppedByTheBridge(QAccessible::State changed, QAccessible::State now) {
  std::vector<std::pair<QString, bool>> states;
  if (changed.expanded) states.emplace_back(QStringLiteral("expanded"), bool(now.expanded));
  if (changed.collapsed) states.emplace_back(QStringLiteral("collapsed"), bool(now.collapsed));
  return states;
}

}  // namespace

QString atSpiPath(QObject* object) {
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
  if (!iface) return {};
  return QLatin1String(kPathPrefix) + QString::number(QAccessible::uniqueId(iface));
}

void changed(QObject* object, QAccessible::State states) {
  QAccessibleStateChangeEvent event(object, states);
  QAccessible::updateAccessibility(&event);

  QDBusConnection bus(QString::fromLatin1(kBridgeConnection));
  if (!bus.isConnected()) return;
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
  if (!iface || !iface->isValid()) return;
  const auto dropped = droppedByTheBridge(states, iface->state());
  if (dropped.empty()) return;
  static const bool registered = [] {
    qDBusRegisterMetaType<Reference>();
    return true;
  }();
  (void)registered;
  // As the bridge sends a state change: the state's name, its value, 0, the object itself as the
  // event's data, and the application's root.
  const QString path = atSpiPath(object);
  const QVariant source = QVariant::fromValue(QDBusVariant(QVariant::fromValue(Reference{bus.baseService(), QDBusObjectPath(path)})));
  const QVariant root = QVariant::fromValue(Reference{bus.baseService(), QDBusObjectPath(QLatin1String(kPathPrefix) + "root")});
  for (const auto& [name, value] : dropped) {
    QDBusMessage signal = QDBusMessage::createSignal(path, QStringLiteral("org.a11y.atspi.Event.Object"),
                                                     QStringLiteral("StateChanged"));
    signal << name << int(value) << 0 << source << root;
    bus.send(signal);
  }
}

}  // namespace orvella::desktop::AccessibleStates
