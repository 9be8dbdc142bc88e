#pragma once
// Tests: a stand-in for the accessibility bus that hears what this process sends to AT-SPI. It is
// a D-Bus server in a folder of the run, to which the process connects as Qt's AT-SPI bridge
// does, under the bridge's connection name ("a11y"); the state changes sent on that connection
// arrive here. One at a time per process; it lets go of the connection name when it goes.
// Main thread only.
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <ostream>
#include <vector>

class QDBusMessage;
class QDBusServer;

namespace orvella::desktop {

class AtSpiTestBus final : public QObject {
  Q_OBJECT

 public:
  // One org.a11y.atspi.Event.Object StateChanged signal.
  struct StateChange {
    QString path;        // the object's path
    QString state;       // "expanded", "collapsed", ...
    int value = 0;       // 1 set, 0 cleared
    QString sourcePath;  // the object the signal's data names
    bool operator==(const StateChange&) const = default;
    friend std::ostream& operator<<(std::ostream& os, const StateChange& c) {
      return os << c.path.toStdString() << " " << c.state.toStdString() << "=" << c.value << " (data "
                << c.sourcePath.toStdString() << ")";
    }
  };

  AtSpiTestBus();
  ~AtSpiTestBus() override;

  // Whether the process is connected and the bus listens; the reason when not.
  QString error() const { return error_; }

  // Runs the event loop until `count` state changes arrived in all, or `ms` passed.
  const std::vector<StateChange>& waitFor(std::size_t count, int ms = 5000);
  const std::vector<StateChange>& received() const { return received_; }
  void clear() { received_.clear(); }

 private slots:
  void stateChanged(const QDBusMessage& message);

 private:
  QTemporaryDir dir_;
  std::unique_ptr<QDBusServer> server_;
  QDBusConnection peer_{QString()};
  bool listening_ = false;
  QString error_;
  std::vector<StateChange> received_;
};

}  // namespace orvella::desktop
