#include "app/shell/SingleInstance.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostInfo>
#include <QSignalSpy>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/OrvellaApp.h"
#include "app/shell/ShellTestFixture.h"

namespace orvella {
namespace {

namespace fs = std::filesystem;

// A folder of the test's own, removed when it goes. Declared before the instances that use it, so
// that they have released their lock by then.
class TestFolder {
 public:
  explicit TestFolder(const char* name)
      : path_(fs::temp_directory_path() / ("orvella-instance-" + std::to_string(::getpid()) + "-" + name)) {
    fs::remove_all(path_);
    fs::create_directories(path_);
    fs::permissions(path_, fs::perms::owner_all);
  }
  ~TestFolder() { fs::remove_all(path_); }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;
  operator const fs::path&() const { return path_; }

 private:
  fs::path path_;
};

// A later start asks from its own thread while this one answers in its event loop, as two
// processes would.
bool askFromAnotherStart(const fs::path& folder, int timeoutMs = 10000) {
  auto asked = std::async(std::launch::async, [folder, timeoutMs] {
    SingleInstance later(folder);
    return later.askRunningInstanceToShow(timeoutMs);
  });
  QDeadlineTimer deadline(timeoutMs + 5000);
  while (asked.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready && !deadline.hasExpired()) {
    QCoreApplication::processEvents();
  }
  QCoreApplication::processEvents();
  return asked.get();
}

TEST(SingleInstanceTest, TheFirstStartRunsAndALaterOneHandsOverInsteadOfRunning) {
  const TestFolder folder("handover");
  SingleInstance running(folder);
  ASSERT_TRUE(running.claim());
  QSignalSpy shows(&running, &SingleInstance::showRequested);

  SingleInstance later(folder);
  EXPECT_FALSE(later.claim()) << "a second start must not run";
  EXPECT_TRUE(askFromAnotherStart(folder));
  EXPECT_EQ(shows.count(), 1);
  EXPECT_TRUE(askFromAnotherStart(folder));
  EXPECT_EQ(shows.count(), 2);
}

TEST(SingleInstanceTest, ALockLeftByAProcessThatDiedIsTakenOver) {
  const TestFolder folder("stale");
  // What a crashed instance leaves: its lock naming a process that is gone, and its socket file.
  std::ofstream(fs::path(folder) / "orvella-instance.lock")
      << "2147483646\n" << QCoreApplication::applicationName().toStdString() << "\n"
      << QHostInfo::localHostName().toStdString() << "\n";
  std::ofstream(fs::path(folder) / "orvella-instance") << "";
  SingleInstance next(folder);
  ASSERT_TRUE(next.claim());
  QSignalSpy shows(&next, &SingleInstance::showRequested);
  EXPECT_TRUE(askFromAnotherStart(folder));
  EXPECT_EQ(shows.count(), 1);
}

sockaddr_un unixAddress(const fs::path& socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
  return address;
}

// A client of the instance socket that sends raw bytes from this thread, which runs the event loop
// the running instance answers in while it waits.
class RawInstanceClient {
 public:
  // Connects without blocking (a full backlog would block this thread, which has to accept);
  // false when no connection could be made before `deadline`.
  bool connect(const fs::path& socket, QDeadlineTimer deadline = QDeadlineTimer(10000)) {
    const sockaddr_un address = unixAddress(socket);
    while (!deadline.hasExpired()) {
      fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (fd_ < 0) return false;
      if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) return true;
      const bool full = errno == EAGAIN;
      ::close(fd_);
      fd_ = -1;
      if (!full) return false;
      QCoreApplication::processEvents();
    }
    return false;
  }
  ~RawInstanceClient() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Sends all of `bytes` (running the event loop while the socket is full); false when the
  // instance closed the connection first.
  bool send(const std::string& bytes, QDeadlineTimer deadline = QDeadlineTimer(10000)) {
    std::size_t sent = 0;
    while (sent < bytes.size() && !deadline.hasExpired()) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
      } else if (n < 0 && errno != EAGAIN) {
        return false;
      } else {
        waitBriefly(POLLOUT);
      }
    }
    return sent == bytes.size();
  }
  void endSending() { ::shutdown(fd_, SHUT_WR); }

  // Whether the instance has closed this connection, without waiting.
  bool closedByInstance() {
    readAvailable();
    return closed_;
  }
  // Runs the event loop until the instance closes this connection; what it sent before, or
  // nothing when it was still open at `deadline`.
  std::optional<std::string> replyUntilClosed(QDeadlineTimer deadline = QDeadlineTimer(15000)) {
    while (!closedByInstance() && !deadline.hasExpired()) waitBriefly(POLLIN);
    return closed_ ? std::optional(reply_) : std::nullopt;
  }

 private:
  void waitBriefly(short events) {
    QCoreApplication::processEvents();
    pollfd p{fd_, events, 0};
    ::poll(&p, 1, 5);
  }
  void readAvailable() {
    char buffer[256];
    while (!closed_) {
      const ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
      if (n > 0) {
        reply_.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EAGAIN) {
        closed_ = true;  // the end of the stream, or reset by the instance
      } else {
        return;
      }
    }
  }

  int fd_ = -1;
  std::string reply_;
  bool closed_ = false;
};

TEST(SingleInstanceTest, OnlyTheShowLineShowsThePanelAndEveryOtherConnectionIsClosed) {
  const TestFolder folder("lines");
  SingleInstance running(folder);
  ASSERT_TRUE(running.claim());
  QSignalSpy shows(&running, &SingleInstance::showRequested);
  struct Case {
    const char* name;
    std::string bytes;
    bool endSending;  // the client half-closes after its bytes
    bool shows;
  } cases[] = {
      {"the request", "show\n", false, true},
      {"another word", "hello\n", false, false},
      {"capitals", "SHOW\n", false, false},
      {"a carriage return", "show\r\n", false, false},
      {"a blank", "show \n", false, false},
      {"an empty line", "\n", false, false},
      {"the request twice on one line", "showshow\n", false, false},
      {"a NUL", std::string("sh\0w\n", 5), false, false},
      {"no line end before the client stops sending", "show", true, false},
      {"64 KiB without a line end", std::string(64 * 1024, 's'), false, false},
  };
  for (const Case& c : cases) {
    const int before = shows.count();
    RawInstanceClient client;
    ASSERT_TRUE(client.connect(running.socketPath())) << c.name;
    client.send(c.bytes);
    if (c.endSending) client.endSending();
    const auto reply = client.replyUntilClosed();
    ASSERT_TRUE(reply.has_value()) << c.name << ": the connection is closed";
    EXPECT_EQ(*reply, c.shows ? "ok\n" : "") << c.name;
    EXPECT_EQ(shows.count() - before, c.shows ? 1 : 0) << c.name;
  }
}

TEST(SingleInstanceTest, AConnectionThatSendsNoLineIsClosedAfterTheLineTimeout) {
  const TestFolder folder("idle");
  SingleInstance running(folder);
  ASSERT_TRUE(running.claim());
  QSignalSpy shows(&running, &SingleInstance::showRequested);
  RawInstanceClient silent, partial;
  ASSERT_TRUE(silent.connect(running.socketPath()));
  ASSERT_TRUE(partial.connect(running.socketPath()));
  ASSERT_TRUE(partial.send("sho"));  // and never the rest
  const QDeadlineTimer deadline(SingleInstance::kLineTimeout.count() * 10);
  EXPECT_EQ(silent.replyUntilClosed(deadline), std::optional<std::string>(""));
  EXPECT_EQ(partial.replyUntilClosed(deadline), std::optional<std::string>(""));
  EXPECT_EQ(shows.count(), 0);
  EXPECT_TRUE(askFromAnotherStart(folder)) << "the instance still answers";
}

TEST(SingleInstanceTest, OnlyAHandfulOfConnectionsAreHeldAndTheOldestMakeWay) {
  const TestFolder folder("many");
  // A line timeout far beyond the test: every close seen here comes from the limit.
  SingleInstance running(folder, std::chrono::hours(1));
  ASSERT_TRUE(running.claim());
  QSignalSpy shows(&running, &SingleInstance::showRequested);
  constexpr int kClients = 3 * SingleInstance::kMaxConnections;
  std::vector<std::unique_ptr<RawInstanceClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<RawInstanceClient>());
    ASSERT_TRUE(clients.back()->connect(running.socketPath())) << i;
  }
  const auto closedCount = [&] {
    int closed = 0;
    for (auto& c : clients) closed += c->closedByInstance() ? 1 : 0;
    return closed;
  };
  const QDeadlineTimer deadline(15000);
  while (closedCount() < kClients - SingleInstance::kMaxConnections && !deadline.hasExpired()) {
    QTest::qWait(1);
  }
  for (int i = 0; i < kClients; ++i) {
    EXPECT_EQ(clients[i]->closedByInstance(), i < kClients - SingleInstance::kMaxConnections) << i;
  }
  // A start asking now is answered all the same, and makes another silent one give way.
  RawInstanceClient start;
  ASSERT_TRUE(start.connect(running.socketPath()));
  ASSERT_TRUE(start.send("show\n"));
  EXPECT_EQ(start.replyUntilClosed(), std::optional<std::string>("ok\n"));
  EXPECT_EQ(shows.count(), 1);
  EXPECT_TRUE(clients[kClients - SingleInstance::kMaxConnections]->replyUntilClosed().has_value());
}

TEST(SingleInstanceTest, ASocketFileRemovedOrReplacedIsMadeAgain) {
  struct Case {
    const char* name;
    void (*damage)(const fs::path& socket);
  } cases[] = {
      {"removed", [](const fs::path& socket) { fs::remove(socket); }},
      {"a plain file in its place",
       [](const fs::path& socket) {
         fs::remove(socket);
         std::ofstream(socket) << "not a socket";
       }},
      {"a socket nobody answers on in its place",
       [](const fs::path& socket) {
         fs::remove(socket);
         const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         const sockaddr_un address = unixAddress(socket);
         ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
         ::listen(fd, 4);
         ::close(fd);  // the file stays, refusing every connection
       }},
  };
  for (const Case& c : cases) {
    const TestFolder folder("damaged");
    SingleInstance running(folder);
    ASSERT_TRUE(running.claim());
    QSignalSpy shows(&running, &SingleInstance::showRequested);
    ASSERT_TRUE(askFromAnotherStart(folder)) << c.name << ": answered before";
    c.damage(running.socketPath());
    EXPECT_TRUE(askFromAnotherStart(folder)) << c.name << ": answered after";
    EXPECT_EQ(shows.count(), 2) << c.name;
  }
}

// The highest descriptor this process has open.
int highestOpenDescriptor() {
  int highest = 2;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    highest = std::max(highest, std::stoi(entry.path().filename().string()));
  }
  return highest;
}

// Silent clients in a process of their own, as on a real machine: it connects up to `count`
// times, as fast as the instance accepts, until connecting fails; holds every connection without
// a word; reports how many it made; and keeps them until the test lets go. (Only async-signal-safe
// calls after the fork: this process has threads.)
class SilentClientProcess {
 public:
  SilentClientProcess(const fs::path& socket, int count) {
    const sockaddr_un address = unixAddress(socket);
    int report[2], release[2];
    if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(report[0]);
      ::close(release[1]);  // so that the test closing its end is the end
      int made = 0;
      while (made < count) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) break;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
          ++made;
          continue;
        }
        const int error = errno;
        ::close(fd);
        if (error != EAGAIN) break;  // nobody listens any more
        const timespec pause{0, 1000000};  // the backlog is full until the instance accepts
        ::nanosleep(&pause, nullptr);
      }
      (void)!::write(report[1], &made, sizeof(made));
      char byte;
      (void)!::read(release[0], &byte, 1);
      ::_exit(0);
    }
    ::close(report[1]);
    ::close(release[0]);
    report_ = report[0];
    release_ = release[1];
  }
  ~SilentClientProcess() {
    if (release_ >= 0) ::close(release_);
    if (report_ >= 0) ::close(report_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }

  // Runs the event loop until the process reports; how many connections it made.
  std::optional<int> connections(QDeadlineTimer deadline = QDeadlineTimer(60000)) {
    while (pid_ > 0 && !deadline.hasExpired()) {
      QCoreApplication::processEvents();
      pollfd p{report_, POLLIN, 0};
      if (::poll(&p, 1, 5) == 1) {
        int made = 0;
        return ::read(report_, &made, sizeof(made)) == sizeof(made) ? std::optional(made) : std::nullopt;
      }
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int report_ = -1;
  int release_ = -1;
};

TEST(SingleInstanceTest, ALaterStartIsAnsweredWhateverSilentClientsDidToTheDescriptors) {
  struct Case {
    const char* name;
    int connections;
    bool exhaustThisProcess;  // the instance has no descriptor left when the connection comes
  } cases[] = {
      {"many more silent connections than the instance has descriptors", 200, false},
      {"a connection while the instance has no descriptor left", 1, true},
  };
  for (const Case& c : cases) {
    const TestFolder folder("descriptors");
    SingleInstance running(folder);
    ASSERT_TRUE(running.claim());
    QSignalSpy shows(&running, &SingleInstance::showRequested);

    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    std::optional<int> made;
    {
      SilentClientProcess clients(running.socketPath(), c.connections);
      // The instance gets 48 descriptors to spare, or none.
      rlimit low = limit;
      low.rlim_cur = static_cast<rlim_t>(highestOpenDescriptor()) + 1 + 48;
      ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
      std::vector<int> spent;
      spent.reserve(low.rlim_cur);
      for (int fd = ::dup(0); fd >= 0; fd = ::dup(0)) spent.push_back(fd);
      ASSERT_GE(spent.size(), 48u);
      for (int i = 0; i < 48 && !c.exhaustThisProcess; ++i) {
        ::close(spent.back());
        spent.pop_back();
      }
      made = clients.connections();
      if (c.exhaustThisProcess) {
        // The accept failed for want of a descriptor, and Qt gave the socket up.
        const QDeadlineTimer gone(10000);
        while (fs::exists(running.socketPath()) && !gone.hasExpired()) QTest::qWait(5);
        EXPECT_FALSE(fs::exists(running.socketPath())) << c.name << ": the accept did not fail";
      }
      for (int fd : spent) ::close(fd);
      ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    }  // the clients end, and their connections with them
    EXPECT_EQ(made, c.connections) << c.name;
    EXPECT_TRUE(askFromAnotherStart(folder)) << c.name;
    EXPECT_EQ(shows.count(), 1) << c.name;
  }
}

TEST(SingleInstanceTest, NobodyAnsweringIsReportedWhenTheWaitIsOver) {
  const TestFolder folder("silent");
  SingleInstance later(folder);
  EXPECT_FALSE(later.askRunningInstanceToShow(300));
}

class SecondStartTest : public ShellTest {
 protected:
  static fs::path root() { return fs::temp_directory_path() / ("orvella-second-start-" + std::to_string(::getpid())); }
  static void SetUpTestSuite() {
    fs::create_directories(root() / "runtime");
    fs::permissions(root() / "runtime", fs::perms::owner_all);
    ::setenv("ORVELLA_SYSEXT_DIR", (root() / "extensions").c_str(), 1);
    ::setenv("ORVELLA_RUNTIME_DIR", (root() / "runtime").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root() / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root() / "config").c_str(), 1);
  }
  static void TearDownTestSuite() { fs::remove_all(root()); }
};

TEST_F(SecondStartTest, StartingAgainOpensTheRunningInstancesPanelInTrayAndWindowMode) {
  for (bool tray : {true, false}) {
    desktop_->setHasSystemTray(tray);
    const TestFolder folder(tray ? "app-tray" : "app-window");
    SingleInstance instance(folder);
    ASSERT_TRUE(instance.claim());
    OrvellaApp app(*desktop_);
    app.showPanelOnLaterStarts(instance);
    app.statusItem().closePanel();  // the user closed it (in window mode it opened at launch)
    ASSERT_FALSE(app.statusItem().isPanelShown());

    EXPECT_TRUE(askFromAnotherStart(folder)) << tray;
    EXPECT_TRUE(app.statusItem().isPanelShown()) << tray;
    EXPECT_TRUE(app.environment().camera) << tray;
  }
}

}  // namespace
}  // namespace orvella
