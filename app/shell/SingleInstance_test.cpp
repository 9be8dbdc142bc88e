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
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/DebugLogCapture.h"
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

int highestOpenDescriptor();

// An environment variable set for a test's while, as it was again afterwards.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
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
  ASSERT_EQ(running.claim(), SingleInstance::Claim::thisProcess);
  QSignalSpy shows(&running, &SingleInstance::showRequested);

  SingleInstance later(folder);
  EXPECT_EQ(later.claim(), SingleInstance::Claim::anotherProcess) << "a second start must not run";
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
  ASSERT_EQ(next.claim(), SingleInstance::Claim::thisProcess);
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
  ASSERT_EQ(running.claim(), SingleInstance::Claim::thisProcess);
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

// A line is at most 64 bytes: a connection that has sent more without its end is closed as soon
// as they arrive, not held until the line timeout (an hour here); one within a line's worth is
// held.
TEST(SingleInstanceTest, AConnectionSendingMoreThanALineWithoutItsEndIsClosedAtOnce) {
  const TestFolder folder("long-lines");
  SingleInstance running(folder, std::chrono::hours(1));
  ASSERT_EQ(running.claim(), SingleInstance::Claim::thisProcess);
  QSignalSpy shows(&running, &SingleInstance::showRequested);
  struct Case {
    const char* name;
    std::string bytes;
    bool closedAtOnce;
  } cases[] = {
      {"65 bytes", std::string(65, 's'), true},
      {"64 KiB", std::string(64 * 1024, 's'), true},
      {"the request and 61 bytes more", "show" + std::string(61, ' '), true},
      {"64 bytes", std::string(64, 's'), false},
      {"the request without its end", "show", false},
  };
  std::vector<std::unique_ptr<RawInstanceClient>> clients;
  for (const Case& c : cases) {
    clients.push_back(std::make_unique<RawInstanceClient>());
    ASSERT_TRUE(clients.back()->connect(running.socketPath())) << c.name;
    ASSERT_TRUE(clients.back()->send(c.bytes)) << c.name;
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    if (cases[i].closedAtOnce) {
      EXPECT_EQ(clients[i]->replyUntilClosed(QDeadlineTimer(3000)), std::optional<std::string>("")) << cases[i].name;
    }
  }
  // By the time a start is answered, the bytes of the ones held have long been read.
  EXPECT_TRUE(askFromAnotherStart(folder));
  QTest::qWait(200);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    if (!cases[i].closedAtOnce) {
      EXPECT_FALSE(clients[i]->closedByInstance()) << cases[i].name;
    }
  }
  EXPECT_EQ(shows.count(), 1);
}

TEST(SingleInstanceTest, AConnectionThatSendsNoLineIsClosedAfterTheLineTimeout) {
  const TestFolder folder("idle");
  SingleInstance running(folder);
  ASSERT_EQ(running.claim(), SingleInstance::Claim::thisProcess);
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
  ASSERT_EQ(running.claim(), SingleInstance::Claim::thisProcess);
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
      {"an empty folder in its place",
       [](const fs::path& socket) {
         fs::remove(socket);
         fs::create_directory(socket);
       }},
      {"a folder with files in its place",
       [](const fs::path& socket) {
         fs::remove(socket);
         fs::create_directories(socket / "inner");
         std::ofstream(socket / "inner" / "kept") << "kept";
       }},
      {"a link to nowhere in its place",
       [](const fs::path& socket) {
         fs::remove(socket);
         fs::create_symlink("nowhere", socket);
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
    ASSERT_EQ(running.claim(), SingleInstance::Claim::thisProcess);
    QSignalSpy shows(&running, &SingleInstance::showRequested);
    ASSERT_TRUE(askFromAnotherStart(folder)) << c.name << ": answered before";
    c.damage(running.socketPath());
    EXPECT_TRUE(askFromAnotherStart(folder)) << c.name << ": answered after";
    EXPECT_EQ(shows.count(), 2) << c.name;
  }
}

// Two starts in `folder`, as a user makes them: the first runs and the later one hands over to it
// (`whileRunning` then looks at the first, still running), or, where a failure is given, both are
// told it.
void startTwice(const fs::path& folder, const std::string& failure,
                const std::function<void(const SingleInstance& running)>& whileRunning) {
  SingleInstance running(folder);
  SingleInstance later(folder);
  if (!failure.empty()) {
    EXPECT_EQ(running.claim(), SingleInstance::Claim::failed);
    EXPECT_NE(running.failure().find(failure), std::string::npos) << running.failure();
    EXPECT_EQ(later.claim(), SingleInstance::Claim::failed) << "a second start is told the same";
    return;
  }
  ASSERT_EQ(running.claim(), SingleInstance::Claim::thisProcess) << running.failure();
  QSignalSpy shows(&running, &SingleInstance::showRequested);
  EXPECT_EQ(later.claim(), SingleInstance::Claim::anotherProcess);
  EXPECT_TRUE(askFromAnotherStart(folder));
  EXPECT_EQ(shows.count(), 1);
  whileRunning(running);
}

// The runtime folder as users may have it: whatever its name, the first start holds it and a
// later one reaches it (through the folder's short name where the socket's path would be too long
// or not UTF-8, with the socket itself in the folder); a folder that cannot hold them is named
// with what is wrong, and never taken for a running instance.
TEST(SingleInstanceTest, RuntimeFoldersOfAnyNameHoldTheInstanceOrSayWhatIsWrong) {
  const TestFolder root("folders");
  // The short names go into a folder of this test's own.
  const ScopedVariable temporary("TMPDIR", fs::path(root).string());
  const auto sized = [&](std::size_t bytes) {  // a folder whose path has `bytes` bytes
    std::string path = fs::path(root).string();
    while (path.size() < bytes) path += "/" + std::string(std::min<std::size_t>(200, bytes - path.size() - 1), 'd');
    return fs::path(path);
  };
  const std::size_t name = std::strlen(SingleInstance::kName) + 1;
  enum class Kind { folder, file, none, readOnly, system };
  struct Case {
    const char* name;
    fs::path folder;
    Kind kind;
    bool direct;          // the socket's path is the folder's own
    std::string failure;  // empty: it runs
  } cases[] = {
      {"a short folder", fs::path(root) / "short", Kind::folder, true, ""},
      {"a folder whose socket path is 107 bytes", sized(107 - name), Kind::folder, true, ""},
      {"a folder whose socket path is 108 bytes", sized(108 - name), Kind::folder, false, ""},
      {"a folder of 102 bytes", sized(102), Kind::folder, false, ""},
      {"a folder of 2000 bytes", sized(2000), Kind::folder, false, ""},
      {"a folder whose name is not UTF-8", fs::path(root) / "caf\xe9", Kind::folder, false, ""},
      {"a folder with a UTF-8 name", fs::path(root) / "caf\xc3\xa9", Kind::folder, true, ""},
      {"a file", fs::path(root) / "file\xe9", Kind::file, true, "/file\\xe9 is not a folder"},
      {"no folder", fs::path(root) / "missing", Kind::none, true, "/missing does not exist"},
      {"a folder this user cannot write in", fs::path(root) / "read-only", Kind::readOnly, true,
       "/read-only is not writable (Permission denied)"},
      // Where no file can be made, even by root (to whom every folder is writable).
      {"a folder of the kernel's", "/proc/self", Kind::system, true, "/proc/self "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.kind == Kind::readOnly && ::geteuid() == 0) {
      std::printf("skipped \"%s\": root writes in every folder\n", c.name);
      continue;
    }
    if (c.kind == Kind::system && !fs::is_directory(c.folder)) {
      std::printf("skipped \"%s\": no /proc here\n", c.name);
      continue;
    }
    if (c.kind == Kind::folder || c.kind == Kind::readOnly) fs::create_directories(c.folder);
    if (c.kind == Kind::file) std::ofstream(c.folder) << "";
    if (c.kind == Kind::readOnly) fs::permissions(c.folder, fs::perms::owner_read | fs::perms::owner_exec);
    startTwice(c.folder, c.failure, [&](const SingleInstance& running) {
      EXPECT_EQ(running.socketPath() == c.folder / SingleInstance::kName, c.direct) << running.socketPath();
      EXPECT_LE(running.socketPath().native().size(), 107u);
      EXPECT_TRUE(fs::is_socket(c.folder / SingleInstance::kName)) << "the socket is in the folder";
      EXPECT_EQ(fs::status(c.folder / SingleInstance::kName).permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write)
          << "only the user's own processes reach the socket";
    });
    if (!c.failure.empty()) continue;
    fs::permissions(c.folder, fs::perms::owner_all);
    fs::remove_all(c.folder);
  }
  // Only the short names are left in the test's temporary folder, and it is the user's alone.
  const fs::path links = fs::path(root) / ("orvella-runtime-" + std::to_string(::geteuid()));
  EXPECT_EQ(fs::status(links).permissions() & fs::perms::all, fs::perms::owner_all);
}

// A runtime folder of `bytes` bytes in `root`, private to the user: its socket path is too long,
// so the socket is made and reached through the folder's short name.
fs::path longRuntimeFolder(const fs::path& root, std::size_t bytes) {
  const fs::path folder = root.string() + "/" + std::string(bytes - root.native().size() - 1, 'r');
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  return folder;
}

// An id no user of this machine has (tests run as root chown folders to it).
constexpr uid_t kAnotherUser = 54321;

// The short names live in the temporary folder: one that lets others replace what it holds (others
// may write in it without its sticky bit, or it belongs to another user) or whose path leaves no
// room for a socket's is refused with what is wrong, and no start takes it for a running instance.
TEST(SingleInstanceTest, TheShortNamesGoOnlyIntoATemporaryFolderThatKeepsOthersOutAndHasRoom) {
  const TestFolder root("temporary");
  const fs::path folder = longRuntimeFolder(root, 150);
  enum class Owner { user, another };
  struct Case {
    const char* name;
    fs::path temporary;
    fs::perms mode;
    Owner owner;
    std::string failure;  // empty: it runs
  } cases[] = {
      {"the user's own", fs::path(root) / "own", fs::perms::owner_all, Owner::user, ""},
      {"open to everyone, with the sticky bit", fs::path(root) / "sticky", fs::perms::all | fs::perms::sticky_bit,
       Owner::user, ""},
      {"open to everyone, without the sticky bit", fs::path(root) / "open", fs::perms::all, Owner::user,
       "/open lets others replace what it holds (others may write in it, and it has no sticky bit)"},
      {"open to its group", fs::path(root) / "group", fs::perms::owner_all | fs::perms::group_all, Owner::user,
       "/group lets others replace what it holds"},
      {"another user's", fs::path(root) / "another", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec,
       Owner::another, "/another belongs to another user, who could replace what it holds"},
      {"of 100 bytes", longRuntimeFolder(root, 100), fs::perms::owner_all, Owner::user,
       "\"orvella-instance\" is too long for a socket even in "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.owner == Owner::another && ::geteuid() != 0) {
      std::printf("skipped \"%s\": only root makes a folder of another user's\n", c.name);
      continue;
    }
    fs::create_directories(c.temporary);
    fs::permissions(c.temporary, c.mode, fs::perm_options::replace);
    if (c.owner == Owner::another) {
      ASSERT_EQ(::chown(c.temporary.c_str(), kAnotherUser, kAnotherUser), 0);
    }
    const ScopedVariable temporary("TMPDIR", c.temporary.string());
    startTwice(folder, c.failure, [&](const SingleInstance& running) {
      EXPECT_EQ(running.socketPath().parent_path().parent_path(),
                c.temporary / ("orvella-runtime-" + std::to_string(::geteuid())));
    });
  }
}

// Whatever is put in place of the short names' folder while the instance runs (a link to a folder
// elsewhere, or another user's folder, each holding a link of the short name's name that leads
// elsewhere) gets no socket when the instance makes its socket again, and no later start reaches
// anything through it; once it is gone, the instance makes its folder and socket again.
TEST(SingleInstanceTest, TheShortNamesFolderIsCheckedEachTimeTheSocketIsMadeThroughIt) {
  const TestFolder root("swapped");
  const ScopedVariable temporary("TMPDIR", fs::path(root).string());
  const fs::path folder = longRuntimeFolder(root, 150);
  const fs::path links = fs::path(root) / ("orvella-runtime-" + std::to_string(::geteuid()));
  testing::DebugLogCapture log("swapped");
  SingleInstance running(folder);
  ASSERT_EQ(running.claim(), SingleInstance::Claim::thisProcess) << running.failure();
  QSignalSpy shows(&running, &SingleInstance::showRequested);
  ASSERT_TRUE(askFromAnotherStart(folder));
  const fs::path shortName = running.socketPath().parent_path();
  ASSERT_EQ(shortName.parent_path(), links);
  enum class Swap { link, anotherUsersFolder };
  struct Case {
    const char* name;
    Swap swap;
    std::string refusal;  // what the log says of it
  } cases[] = {
      {"a link to a folder elsewhere", Swap::link, " is not a folder"},
      {"another user's folder", Swap::anotherUsersFolder, " belongs to another user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.swap == Swap::anotherUsersFolder && ::geteuid() != 0) {
      std::printf("skipped \"%s\": only root makes a folder of another user's\n", c.name);
      continue;
    }
    const fs::path elsewhere = fs::path(root) / "elsewhere";
    const fs::path planted = fs::path(root) / "planted";
    fs::create_directories(elsewhere);
    fs::create_directories(planted);
    fs::permissions(elsewhere, fs::perms::all, fs::perm_options::replace);
    fs::create_directory_symlink(elsewhere, planted / shortName.filename());
    if (c.swap == Swap::anotherUsersFolder) {
      ASSERT_EQ(::lchown((planted / shortName.filename()).c_str(), kAnotherUser, kAnotherUser), 0);
      ASSERT_EQ(::chown(planted.c_str(), kAnotherUser, kAnotherUser), 0);
      ASSERT_EQ(::chown(elsewhere.c_str(), kAnotherUser, kAnotherUser), 0);
    }
    // The swap: the user's folder goes, the planted one takes its place.
    fs::rename(links, fs::path(root) / "aside");
    if (c.swap == Swap::link) {
      fs::create_directory_symlink(planted, links);
    } else {
      fs::rename(planted, links);
    }
    // The instance finds its socket gone within a second, and tries to make it again.
    const fs::path stolen = elsewhere / SingleInstance::kName;
    const auto refused = [&] {
      for (const auto& line : log.linesStartingWith("app: no instance socket at ")) {
        if (line.find(links.string() + c.refusal) != std::string::npos) return true;
      }
      return false;
    };
    const QDeadlineTimer deadline(10000);
    while (!refused() && !fs::exists(stolen) && !deadline.hasExpired()) QTest::qWait(20);
    EXPECT_TRUE(refused()) << "the log says why there is no socket";
    EXPECT_FALSE(fs::exists(stolen)) << "the socket was made in the planted folder";
    SingleInstance later(folder);
    EXPECT_EQ(later.claim(), SingleInstance::Claim::failed) << "a later start reaches no lock through it";
    EXPECT_NE(later.failure().find(c.refusal), std::string::npos) << later.failure();
    EXPECT_FALSE(later.askRunningInstanceToShow(300));
    // Gone again: the instance makes its own folder and socket again (within a second; waited
    // for here, so that the later start does not make the short name at the same moment from
    // this same process), and a later start reaches it.
    for (const fs::path& made : {links, planted, elsewhere, fs::path(root) / "aside"}) fs::remove_all(made);
    const QDeadlineTimer remade(10000);
    while (!fs::is_socket(running.socketPath()) && !remade.hasExpired()) QTest::qWait(20);
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(links)));
    EXPECT_TRUE(askFromAnotherStart(folder));
  }
  EXPECT_EQ(shows.count(), ::geteuid() == 0 ? 3 : 2);
}

// The lock is held only by a running instance: whatever file a process left at its path (or put
// there), the next start runs; a folder there is moved aside. One that cannot open the lock file
// at all says why, and never that another instance runs.
TEST(SingleInstanceTest, OnlyARunningInstanceHoldsTheLock) {
  struct Case {
    const char* name;
    void (*leave)(const fs::path& lock);
  } cases[] = {
      {"an empty lock file", [](const fs::path& lock) { std::ofstream(lock) << ""; }},
      {"a lock file of another kind", [](const fs::path& lock) { std::ofstream(lock) << "not a lock\n\x01\xff"; }},
      // Its process id used again by a live process: this one.
      {"a lock file naming a live process",
       [](const fs::path& lock) {
         std::ofstream(lock) << ::getpid() << "\n" << QCoreApplication::applicationName().toStdString() << "\n"
                             << QHostInfo::localHostName().toStdString() << "\n";
       }},
      {"a folder", [](const fs::path& lock) { fs::create_directories(lock / "inner"); }},
      {"a link to nowhere", [](const fs::path& lock) { fs::create_symlink("nowhere", lock); }},
      // The link goes, and the file it led to is left as it was.
      {"a link to a file of the user's",
       [](const fs::path& lock) {
         std::ofstream(lock.parent_path() / "kept") << "the user's own";
         fs::create_symlink("kept", lock);
       }},
  };
  // The files in `folder` but the lock, with what they hold.
  const auto otherFiles = [](const fs::path& folder) {
    std::map<fs::path, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file() || entry.is_symlink() || entry.path().filename() == "orvella-instance.lock") continue;
      std::stringstream text;
      text << std::ifstream(entry.path()).rdbuf();
      files[entry.path()] = text.str();
    }
    return files;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TestFolder folder("lock");
    c.leave(fs::path(folder) / "orvella-instance.lock");
    const auto left = otherFiles(folder);
    SingleInstance running(folder);
    ASSERT_EQ(running.claim(), SingleInstance::Claim::thisProcess) << running.failure();
    QSignalSpy shows(&running, &SingleInstance::showRequested);
    SingleInstance later(folder);
    EXPECT_EQ(later.claim(), SingleInstance::Claim::anotherProcess);
    EXPECT_TRUE(askFromAnotherStart(folder));
    EXPECT_EQ(shows.count(), 1);
    EXPECT_EQ(otherFiles(folder), left) << "no other file is written";
  }

  // Out of descriptors: the lock file cannot be opened.
  const TestFolder folder("lock-descriptors");
  SingleInstance start(folder);
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  rlimit low = limit;
  low.rlim_cur = static_cast<rlim_t>(highestOpenDescriptor()) + 1;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> spent;
  for (int fd = ::dup(0); fd >= 0; fd = ::dup(0)) spent.push_back(fd);
  const auto claimed = start.claim();
  for (int fd : spent) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  EXPECT_EQ(claimed, SingleInstance::Claim::failed);
  EXPECT_NE(start.failure().find("cannot hold the lock file orvella-instance.lock (Too many open files)"), std::string::npos)
      << start.failure();
}

// A folder at the socket's path is moved aside, whole, at the start as while running; further
// ones go beside the first.
TEST(SingleInstanceTest, AFolderAtTheSocketsPathIsMovedAsideWithWhatItHolds) {
  const TestFolder folder("aside");
  const fs::path socket = fs::path(folder) / SingleInstance::kName;
  fs::create_directories(socket / "inner");
  std::ofstream(socket / "inner" / "kept") << "first";
  SingleInstance running(folder);
  ASSERT_EQ(running.claim(), SingleInstance::Claim::thisProcess);
  QSignalSpy shows(&running, &SingleInstance::showRequested);
  EXPECT_TRUE(askFromAnotherStart(folder)) << "answered when the folder stood there at the start";
  fs::remove(socket);
  fs::create_directory(socket);
  std::ofstream(socket / "kept") << "second";
  EXPECT_TRUE(askFromAnotherStart(folder)) << "answered when a folder was put there while it ran";
  EXPECT_EQ(shows.count(), 2);
  EXPECT_TRUE(fs::is_socket(socket));
  std::stringstream first, second;
  first << std::ifstream(fs::path(folder) / "orvella-instance.moved-aside" / "inner" / "kept").rdbuf();
  second << std::ifstream(fs::path(folder) / "orvella-instance.moved-aside-2" / "kept").rdbuf();
  EXPECT_EQ(first.str(), "first");
  EXPECT_EQ(second.str(), "second");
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
    ASSERT_EQ(running.claim(), SingleInstance::Claim::thisProcess);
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

// A stand-in for a running instance on the socket's path, on a thread of its own: it takes each
// connection (unless it never accepts, as a hung instance whose backlog still takes them), reads
// what comes, sends its reply and closes.
class FakeInstance {
 public:
  FakeInstance(const fs::path& socket, bool accepts, std::string reply) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = unixAddress(socket);
    listening_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
                 ::listen(fd_, 16) == 0;
    if (!listening_ || !accepts) return;
    ::pipe2(stop_, O_CLOEXEC);
    thread_ = std::thread([this, reply = std::move(reply)] {
      for (;;) {
        pollfd p[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0 || p[1].revents) return;
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        char request[64];
        pollfd in{client, POLLIN, 0};
        if (::poll(&in, 1, 2000) == 1) (void)!::recv(client, request, sizeof request, 0);
        (void)!::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(client);
      }
    });
  }
  ~FakeInstance() {
    if (thread_.joinable()) {
      (void)!::write(stop_[1], "x", 1);
      thread_.join();
      ::close(stop_[0]);
      ::close(stop_[1]);
    }
    if (fd_ >= 0) ::close(fd_);
  }
  bool listening() const { return listening_; }

 private:
  int fd_ = -1;
  int stop_[2] = {-1, -1};
  bool listening_ = false;
  std::thread thread_;
};

// Only the "ok" line is an answer: a hung instance whose socket still takes connections into its
// backlog, or one that closes without a word or says something else, is reported as not
// answering when the wait is over.
TEST(SingleInstanceTest, OnlyAnOkLineCountsAsTheRunningInstancesAnswer) {
  struct Case {
    const char* name;
    bool accepts;
    std::string reply;
    bool answered;
  } cases[] = {
      {"the answer", true, "ok\n", true},
      {"a hung instance: its backlog takes the connection", false, "", false},
      {"closes without a word", true, "", false},
      {"another line", true, "no\n", false},
      {"the answer without its line end", true, "ok", false},
      {"the answer in capitals", true, "OK\n", false},
  };
  for (const Case& c : cases) {
    const TestFolder folder("fake");
    FakeInstance instance(fs::path(folder) / SingleInstance::kName, c.accepts, c.reply);
    ASSERT_TRUE(instance.listening()) << c.name;
    SingleInstance later(folder);
    EXPECT_EQ(later.askRunningInstanceToShow(600), c.answered) << c.name;
  }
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
    ASSERT_EQ(instance.claim(), SingleInstance::Claim::thisProcess);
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
