/*
 * Runs a private D-Bus server in a temporary folder and connects this process to it under the
 * AT-SPI bridge's connection name, so that accessibility signals the process sends on that name
 * arrive here. The constructor starts the server and opens the client connection. When the
 * server-side connection appears, it subscribes to StateChanged signals on it. The constructor
 * then pumps the event loop until that subscription exists or ten seconds pass. Any failure is
 * kept in error_ and nothing is thrown. stateChanged() turns each signal into a StateChange
 * appended to received_, and waitFor() polls that list while pumping the event loop.
 */
#include "platform/desktop/AtSpiTestBus.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusServer>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QVariantList>

#include "platform/desktop/AccessibleStates.h"

namespace orvella::desktop {
namespace {

// The same connection name the bridge code uses; the destructor disconnects it so that a later
// instance can take the name again.
const QString kConnection = QString::fromLatin1(AccessibleStates::kBridgeConnection);

// The path of an (so) object reference.
QString referencePath(const QVariant& value) {
  // Anything that is not a marshalled D-Bus structure gives an empty path instead of a failed
  // read.
  if (!value.canConvert<QDBusArgument>()) return {};
  const auto argument = value.value<QDBusArgument>();
  QString service;
  QDBusObjectPath path;
  argument.beginStructure();
  argument >> service >> path;
  argument.endStructure();
  return path.path();
}

}  // namespace

AtSpiTestBus::AtSpiTestBus() {
  if (!dir_.isValid()) {
    error_ = QStringLiteral("no folder for the bus's socket");
    return;
  }
  server_ = std::make_unique<QDBusServer>(QStringLiteral("unix:dir=") + dir_.path());
  if (!server_->isConnected()) {
    error_ = QStringLiteral("the stand-in bus does not start: ") + server_->lastError().message();
    return;
  }
  connect(server_.get(), &QDBusServer::newConnection, this, [this](const QDBusConnection& connection) {
    peer_ = connection;
    listening_ = peer_.connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"),
                               QStringLiteral("StateChanged"), this, SLOT(stateChanged(QDBusMessage)));
  });
  const QDBusConnection bridge = QDBusConnection::connectToPeer(server_->address(), kConnection);
  if (!bridge.isConnected()) {
    error_ = QStringLiteral("this process cannot connect to the stand-in bus: ") + bridge.lastError().message();
    return;
  }
  // The newConnection handler only runs from the event loop, so the constructor pumps it in 20 ms
  // slices, for at most 10 s in all.
  QElapsedTimer waited;
  waited.start();
  while (!listening_ && waited.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  if (!listening_) error_ = QStringLiteral("the stand-in bus did not take the connection");
}

AtSpiTestBus::~AtSpiTestBus() {
  QDBusConnection::disconnectFromPeer(kConnection);
  if (peer_.isConnected()) QDBusConnection::disconnectFromPeer(peer_.name());
}

const std::vector<AtSpiTestBus::StateChange>& AtSpiTestBus::waitFor(std::size_t count, int ms) {
  // The count includes changes heard before this call. The test calls it with count + 1 and a 200
  // ms limit to check that no further signal arrived.
  QElapsedTimer waited;
  waited.start();
  while (received_.size() < count && waited.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return received_;
}

void AtSpiTestBus::stateChanged(const QDBusMessage& message) {
  const QVariantList args = message.arguments();
  StateChange change;
  change.path = message.path();
  if (args.size() > 0) change.state = args[0].toString();
  if (args.size() > 1) change.value = args[1].toInt();
  // The fourth argument is a variant that holds the (so) reference to the object the signal's data
  // names.
  if (args.size() > 3) change.sourcePath = referencePath(args[3].value<QDBusVariant>().variant());
  received_.push_back(change);
}

}  // namespace orvella::desktop
