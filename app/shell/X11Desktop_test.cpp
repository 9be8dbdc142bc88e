// The program on an X desktop whose tray tells where its icons are: openbox with tint2's panel at
// the top, on an X server of the test's own (Xvfb), keys typed through XTEST (xdotool) and the
// panel read as a screen reader reads it (AT-SPI, with python3-pyatspi).
//  - Escape closes the "Orvella is up here" bubble at once, after the first launch and after
//    "Show Where Orvella's Icon Is" chosen from the keyboard (Num Lock on), though the bubble takes
//    no focus and the panel that offered the item has closed: no window of the program has the
//    keyboard.
//  - A card's header opened and closed from the keyboard is heard as it happens
//    (object:state-changed:expanded), not only when read again.
//
// Skips, saying why, where Xvfb, openbox, tint2, xdotool, dbus-daemon or python3-pyatspi is
// missing, or the tray does not start.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/testing/ProgramEnvironment.h"

namespace orvella {
namespace {

template <typename T>
using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

// Waits for `ready`, looked at every 50 ms, up to `ms`.
bool waitFor(int ms, const std::function<bool()>& ready) {
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < ms) {
    if (ready()) return true;
    QThread::msleep(50);
  }
  return ready();
}

// What the program's panel is read as and driven by: pyatspi for the focus and the events, xdotool
// for the keys. Tab (or the key given) until the named control has the focus.
constexpr const char* kScreenReader = R"(
import subprocess, sys, time, pyatspi
def app():
    for _ in range(200):
        for a in pyatspi.Registry.getDesktop(0):
            if a is not None and a.name == "Orvella": return a
        time.sleep(0.05)
    sys.exit("no Orvella on the accessibility bus")
def focused(root):
    found = []
    def walk(n):
        try:
            if n.getState().contains(pyatspi.STATE_FOCUSED): found.append(n.getRoleName() + " " + n.name)
            for c in n: walk(c)
        except Exception: pass
    walk(root)
    return found[0] if found else ""
def key(*keys):
    for k in keys:
        subprocess.run(["xdotool", "key", k], check=True)
        time.sleep(0.1)
def tab_to(control, with_key="Tab"):
    root = app()
    for _ in range(80):
        for _ in range(20):
            now = focused(root)
            if now: break
            time.sleep(0.05)
        if now == control: return
        key(with_key)
    sys.exit("never reached " + control + ", the focus is on " + now)
)";

class X11DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "openbox", "tint2", "xdotool", "dbus-daemon"}) {
      if (QStandardPaths::findExecutable(tool).isEmpty()) {
        GTEST_SKIP() << tool << " is not installed (Scripts/setup installs it)";
      }
    }
    if (::system("/usr/bin/python3 -c 'import pyatspi' 2>/dev/null") != 0) {
      GTEST_SKIP() << "python3-pyatspi is not installed (Scripts/setup installs it)";
    }
    ASSERT_TRUE(dir_.isValid());
    ProgramEnvironment::makeFolders(dir_.path());

    // The bus's own services (the accessibility bus, which the program's start brings up) keep their
    // sockets in the run's folders as well: in the user's they would meet another run's.
    env_ = ProgramEnvironment::make(dir_.path(), QString());
    bus_.setProcessEnvironment(env_);
    const QString busAddress = firstLine(bus_, "dbus-daemon", {"--session", "--nofork", "--print-address"});
    ASSERT_FALSE(busAddress.isEmpty()) << "the session bus did not start";
    env_.insert("DBUS_SESSION_BUS_ADDRESS", busAddress);
    xserver_.setProcessEnvironment(env_);
    const QString display = firstLine(xserver_, "Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x800x24"});
    ASSERT_FALSE(display.isEmpty()) << "the X server did not start";
    env_.insert("DISPLAY", ":" + display);

    x_ = xcb_connect(qPrintable(":" + display), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(x_)) << "cannot connect to the test's X server";
    root_ = xcb_setup_roots_iterator(xcb_get_setup(x_)).data->root;

    start(windowManager_, "openbox", {});
    QFile tint2rc(dir_.filePath("tint2rc"));
    ASSERT_TRUE(tint2rc.open(QIODevice::WriteOnly));
    tint2rc.write("panel_items = S\npanel_position = top center horizontal\npanel_size = 100% 30\n"
                  "systray_padding = 0 4 2\nsystray_icon_size = 22\n");
    tint2rc.close();
    start(tray_, "tint2", {"-c", tint2rc.fileName()});
    if (!waitFor(30000, [&] { return selectionOwner("_NET_SYSTEM_TRAY_S0") != XCB_WINDOW_NONE; })) {
      GTEST_SKIP() << "tint2's tray did not start: " << tray_.readAllStandardError().toStdString();
    }
  }

  void TearDown() override {
    for (QProcess* p : {&program_, &tray_, &windowManager_, &xserver_, &bus_}) {
      if (p->state() == QProcess::NotRunning) continue;
      p->terminate();
      if (!p->waitForFinished(5000)) p->kill();
      p->waitForFinished(5000);
    }
    if (x_) xcb_disconnect(x_);
  }

  // Starts `program` and reads the first line it prints.
  QString firstLine(QProcess& process, const QString& program, const QStringList& arguments) {
    process.start(program, arguments);
    if (!process.waitForStarted(30000)) return {};
    QElapsedTimer waited;
    waited.start();
    while (!process.canReadLine() && process.state() == QProcess::Running && waited.elapsed() < 60000) {
      process.waitForReadyRead(500);
    }
    return QString::fromUtf8(process.readLine()).trimmed();
  }

  void start(QProcess& process, const QString& program, const QStringList& arguments,
             const QProcessEnvironment& extra = {}) {
    QProcessEnvironment env = env_;
    env.insert(extra);
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    ASSERT_TRUE(process.waitForStarted(30000)) << program.toStdString();
  }

  // The program, with accessibility on; on its first launch unless `launchedBefore`.
  void startProgram(bool launchedBefore) {
    if (launchedBefore) {
      QFile defaults(dir_.filePath("config/orvella/defaults.json"));
      ASSERT_TRUE(defaults.open(QIODevice::WriteOnly));
      defaults.write(R"({"onboarding.coachmark.v1": true})");
    }
    QProcessEnvironment a11y;
    a11y.insert("QT_QPA_PLATFORM", "xcb");
    a11y.insert("QT_ACCESSIBILITY", "1");
    a11y.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    start(program_, ORVELLA_PROGRAM, {}, a11y);
  }

  // A second start opens the running program's panel, as the user's second start does (once the
  // program is up: it is on the accessibility bus).
  void openPanel() {
    const auto [said, up] = screenReader("app()");
    ASSERT_TRUE(up) << said << programLog();
    QProcess second;
    start(second, ORVELLA_PROGRAM, {});
    ASSERT_TRUE(second.waitForFinished(30000));
  }

  // Runs a screen reader's script (after kScreenReader's helpers); its output, and whether it ended well.
  std::pair<std::string, bool> screenReader(const std::string& script, int ms = 60000) {
    QProcess python;
    start(python, "/usr/bin/python3", {"-c", QString::fromStdString(kScreenReader + script)});
    const bool ended = python.waitForFinished(ms);
    return {python.readAll().toStdString(), ended && python.exitCode() == 0};
  }

  void key(const char* name) {
    QProcess xdotool;
    start(xdotool, "xdotool", {"key", name});
    ASSERT_TRUE(xdotool.waitForFinished(10000));
  }

  xcb_atom_t atom(const char* name) {
    XcbReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(x_, xcb_intern_atom(x_, 0, static_cast<uint16_t>(strlen(name)), name), nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
  }

  xcb_window_t selectionOwner(const char* selection) {
    XcbReply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(x_, xcb_get_selection_owner(x_, atom(selection)), nullptr), &std::free);
    return owner ? owner->owner : xcb_window_t(XCB_WINDOW_NONE);
  }

  // Whether the bubble shows: a mapped tooltip window of the program's.
  bool bubbleShows() {
    const xcb_atom_t type = atom("_NET_WM_WINDOW_TYPE"), tooltip = atom("_NET_WM_WINDOW_TYPE_TOOLTIP");
    const xcb_atom_t pidAtom = atom("_NET_WM_PID");
    XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(x_, xcb_query_tree(x_, root_), nullptr), &std::free);
    if (!tree) return false;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
      XcbReply<xcb_get_window_attributes_reply_t> attributes(
          xcb_get_window_attributes_reply(x_, xcb_get_window_attributes(x_, children[i]), nullptr), &std::free);
      if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
      XcbReply<xcb_get_property_reply_t> kind(
          xcb_get_property_reply(x_, xcb_get_property(x_, 0, children[i], type, XCB_ATOM_ATOM, 0, 1), nullptr), &std::free);
      XcbReply<xcb_get_property_reply_t> pid(
          xcb_get_property_reply(x_, xcb_get_property(x_, 0, children[i], pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr),
          &std::free);
      if (!kind || xcb_get_property_value_length(kind.get()) < 4 || !pid || xcb_get_property_value_length(pid.get()) < 4) {
        continue;
      }
      if (*static_cast<xcb_atom_t*>(xcb_get_property_value(kind.get())) == tooltip &&
          *static_cast<uint32_t*>(xcb_get_property_value(pid.get())) == uint32_t(program_.processId())) {
        return true;
      }
    }
    return false;
  }

  // Escape with the bubble showing: how long after it showed the bubble went (it goes by itself
  // after 8 s), or none when it stayed.
  std::optional<qint64> bubbleGoneOnEscape(const char* when) {
    QElapsedTimer shown;
    shown.start();
    EXPECT_TRUE(bubbleShows()) << when;
    key("Escape");
    if (!waitFor(15000, [&] { return !bubbleShows(); })) return std::nullopt;
    return shown.elapsed();
  }

  std::string programLog() { return program_.readAll().toStdString(); }

  QTemporaryDir dir_;
  QProcessEnvironment env_;
  QProcess bus_, xserver_, windowManager_, tray_, program_;
  xcb_connection_t* x_ = nullptr;
  xcb_window_t root_ = XCB_WINDOW_NONE;
};

TEST_F(X11DesktopTest, EscapeClosesTheBubbleThoughNoWindowOfTheProgramHasTheKeyboard) {
  startProgram(/*launchedBefore=*/false);
  ASSERT_TRUE(waitFor(30000, [&] { return bubbleShows(); })) << "no first-launch bubble\n" << programLog();
  // The bubble's own timeout is 8 s: gone well before, it went on Escape.
  std::optional<qint64> gone = bubbleGoneOnEscape("the first launch");
  ASSERT_TRUE(gone) << "the bubble stayed";
  EXPECT_LT(*gone, 6000) << "the bubble went only by itself, " << *gone << " ms after it showed";

  // The panel, then "⋯" and "Show Where Orvella's Icon Is" from the keyboard: the panel closes, the
  // bubble shows, nothing of the program has the keyboard. Num Lock on, as on many keyboards.
  key("Num_Lock");
  openPanel();
  const auto [said, ok] = screenReader(R"(
tab_to("push button More", "shift+Tab")
key("space"); time.sleep(0.5); key("Down", "Down", "Return")
)");
  ASSERT_TRUE(ok) << said;
  ASSERT_TRUE(waitFor(10000, [&] { return bubbleShows(); })) << "no bubble after \"Show Where…\"\n" << programLog();
  gone = bubbleGoneOnEscape("\"Show Where…\"");
  ASSERT_TRUE(gone) << "the bubble stayed";
  EXPECT_LT(*gone, 6000) << "the bubble went only by itself, " << *gone << " ms after it showed";
}

TEST_F(X11DesktopTest, AScreenReaderHearsACardOpenAndCloseAsItHappens) {
  startProgram(/*launchedBefore=*/true);
  openPanel();
  const auto [said, ok] = screenReader(R"(
from gi.repository import GLib
# To the header first: with a listener registered, states read inside the event loop are cached ones.
tab_to("push button Virtual Camera")
heard, presses = [], []
def hear(event):
    if event.source.name == "Virtual Camera": heard.append("%s %d" % (event.type, event.detail1))
pyatspi.Registry.registerEventListener(hear, "object:state-changed:expanded")
# Space on the header, then Space again once the first was heard (or 5 s passed), then the end.
def step():
    if len(presses) == 2 and (len(heard) >= 2 or time.monotonic() - presses[-1] > 5):
        pyatspi.Registry.stop()
        return False
    if len(presses) < 2 and (len(heard) >= len(presses) or time.monotonic() - presses[-1] > 5):
        key("space")
        presses.append(time.monotonic())
    return True
GLib.timeout_add(100, step)
pyatspi.Registry.start()
print("\n".join(heard))
)");
  ASSERT_TRUE(ok) << said;
  EXPECT_TRUE(said.find("object:state-changed:expanded 0\nobject:state-changed:expanded 1") != std::string::npos)
      << "heard:\n" << said;
}

}  // namespace
}  // namespace orvella
