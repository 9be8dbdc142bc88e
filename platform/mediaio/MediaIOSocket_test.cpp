// The socket protocol's pieces and a provider served over a real socket.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <csignal>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/mediaio/MediaIOFrameSlotReceiver.h"
#include "platform/mediaio/MediaIOFrameSlotSender.h"
#include "platform/mediaio/MediaIOProtocol.h"
#include "platform/mediaio/MediaIOServer.h"
#include "platform/mediaio/MediaIOSocketConnector.h"
#include "platform/mediaio/MediaIOSystem.h"
#include "platform/mediaio/MediaIOTestProvider.h"
#include "platform/mediaio/RuntimeFolder.h"
#include "platform/mediaio/MediaIOSocket.h"
#include "platform/oslog/OSLog.h"

namespace orvella {
namespace {

using namespace std::chrono_literals;

// Includes the pid so that concurrent runs do not collide. Removing the folder first clears what
// an earlier run with the same pid left behind.
std::filesystem::path scratchFolder(const std::string& name) {
  auto p = std::filesystem::temp_directory_path() / ("orvella-" + name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(p);
  return p;
}

// Polls every millisecond. It checks once more after the limit, so a condition that turned true
// during the last sleep still counts.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 2000ms) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return done();
}

TEST(MediaIOWire, EveryReadIsBoundedByTheMessage) {
  MediaIOWireWriter w;
  w.u32(7);
  w.string("hello");
  w.u32(3);  // a count
  {
    MediaIOWireReader r(w.bytes().data(), w.bytes().size());
    EXPECT_EQ(r.u32(), 7u);
    EXPECT_EQ(r.string(16), "hello");
    // The stored count is 3, which is over the limit of 2, so `count` returns 0 and the reader
    // stays failed.
    EXPECT_EQ(r.count(2), 0u);  // over the limit
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.u64(), 0u);  // stays failed
  }
  // Each cut ends before the whole message, so at least one of these reads must run out of bytes
  // and fail rather than read past the end.
  for (std::size_t cut = 0; cut < w.bytes().size(); ++cut) {
    MediaIOWireReader r(w.bytes().data(), cut);
    r.u32();
    r.string(16);
    r.count(10);
    EXPECT_FALSE(r.atEnd()) << cut;
  }
  MediaIOWireReader r(w.bytes().data(), w.bytes().size());
  r.u32();
  // "hello" has 5 bytes, one more than the limit of 4.
  EXPECT_EQ(r.string(4), "");  // longer than allowed
  EXPECT_FALSE(r.ok());
}

TEST(MediaIOWire, DescriptionsAndValuesSurviveTheTripAndTruncationFails) {
  MediaIOProviderDescription d;
  // One device with one sink stream and one format, so every nested list in the description is
  // written.
  d.devices.push_back({5, "ID", "UID", "Name", {{6, "S", "Video", MediaIOStreamDirection::sink, MediaIOClockType::hostTime,
                                                 {{{PixelFormat::yuv420BiPlanarVideoRange, 1280, 720}, {1, 30}, {1, 30}, {{1, 60}}}}}}});
  // One value of each kind the wire carries: string, integer, bool, time and floating point.
  MediaIOPropertyValues values{{MediaIOProperty::deviceModel, std::string("m")},
                               {MediaIOProperty::streamActiveFormatIndex, std::int64_t{-2}},
                               {MediaIOProperty::streamSinkEndOfData, true},
                               {MediaIOProperty::streamFrameDuration, MediaTime{1, 30}},
                               {MediaIOProperty::providerManufacturer, 2.5}};
  MediaIOWireWriter w;
  writeDescription(w, d);
  writePropertyValues(w, values);
  MediaIOWireReader r(w.bytes().data(), w.bytes().size());
  EXPECT_EQ(readDescription(r), d);
  EXPECT_EQ(readPropertyValues(r), values);
  EXPECT_TRUE(r.atEnd());
  // Cuts in steps of 7 to keep the loop short. No truncation may leave the reader at its end.
  for (std::size_t cut = 0; cut < w.bytes().size(); cut += 7) {
    MediaIOWireReader t(w.bytes().data(), cut);
    readDescription(t);
    readPropertyValues(t);
    EXPECT_FALSE(t.atEnd());
  }
}

TEST(MediaIOFrameSlots, SendEachMemoryOnceAndReuseTheLeastRecentSlot) {
  MediaIOFrameSlotSender sender;
  auto first = sender.assign(100);
  EXPECT_TRUE(first.sendDescriptor);
  // Memory 100 is already in its slot, so its descriptor is not sent again.
  EXPECT_FALSE(sender.assign(100).sendDescriptor);
  // Fills every other slot, so memory 100 plus ids 1 to `kMediaIOFrameSlotCount - 1` occupy them
  // all.
  for (std::uint64_t id = 1; id < kMediaIOFrameSlotCount; ++id) EXPECT_TRUE(sender.assign(id).sendDescriptor);
  // Using 100 again makes it the most recently used, so the slot of id 1 is now the least recent.
  EXPECT_FALSE(sender.assign(100).sendDescriptor);  // still held
  auto evicting = sender.assign(999);
  EXPECT_TRUE(evicting.sendDescriptor);
  EXPECT_NE(evicting.slot, first.slot) << "the most recently used memory keeps its slot";
  // After `forget`, the slot no longer remembers memory 100, so its descriptor has to go again.
  sender.forget(first.slot);
  EXPECT_TRUE(sender.assign(100).sendDescriptor);
}

TEST(MediaIOFrameSlots, RefuseEveryDescriptorOrReferenceThatDoesNotCheckOut) {
  auto buffer = PixelBuffer::create(PixelFormat::yuv420BiPlanarVideoRange, 64, 48);
  const PixelBufferLayout layout = buffer->layout();
  MediaIOFrameSlotReceiver receiver;
  // Builds a reference with the given slot, memory id and descriptor flag, using the valid layout
  // of `buffer`.
  auto ref = [&](std::uint32_t slot, std::uint64_t id, bool fd) { return MediaIOFrameRef{slot, id, fd, layout}; };

  // Slot 0 has never received a descriptor, so a reference without one has nothing to map.
  EXPECT_FALSE(receiver.receive(ref(0, 1, false), -1)) << "an empty slot";
  // `kMediaIOFrameSlotCount` is one past the last slot index.
  EXPECT_FALSE(receiver.receive(ref(kMediaIOFrameSlotCount, 1, true), ::dup(buffer->fd()))) << "slot out of range";
  int pipes[2];
  ASSERT_EQ(::pipe(pipes), 0);
  ::close(pipes[1]);
  EXPECT_FALSE(receiver.receive(ref(0, 1, true), pipes[0])) << "not shared memory";
  int unsealed = ::memfd_create("x", MFD_CLOEXEC);
  ASSERT_EQ(::ftruncate(unsealed, static_cast<off_t>(layout.totalBytes)), 0);
  // A memfd made without `MFD_ALLOW_SEALING` cannot have its size sealed, and the receiver
  // requires sealed sizes.
  EXPECT_FALSE(receiver.receive(ref(0, 1, true), unsealed)) << "size not sealed";
  int huge = ::memfd_create("x", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  // The file is sparse, so 2^34 bytes costs no memory. It is sealed so that only its size is
  // wrong.
  ASSERT_EQ(::ftruncate(huge, 1LL << 34), 0);
  ASSERT_EQ(::fcntl(huge, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW), 0);
  EXPECT_FALSE(receiver.receive(ref(0, 1, true), huge)) << "far larger than the frame";
  auto bad = ref(0, 1, true);
  bad.layout.planes[1].offset = layout.totalBytes;
  EXPECT_FALSE(receiver.receive(bad, ::dup(buffer->fd()))) << "a plane outside the memory";

  // A valid first use of slot 3 with memory id 42.
  auto mapped = receiver.receive(ref(3, 42, true), ::dup(buffer->fd()));
  ASSERT_TRUE(mapped);
  buffer->baseAddress(0)[5] = 77;
  EXPECT_EQ(mapped->baseAddress(0)[5], 77) << "the same memory, not a copy";
  // The same slot, memory id and layout without a descriptor return the cached mapping itself.
  EXPECT_EQ(receiver.receive(ref(3, 42, false), -1), mapped);
  EXPECT_FALSE(receiver.receive(ref(3, 43, false), -1)) << "another memory named for the slot";
  auto shifted = ref(3, 42, false);
  shifted.layout.width = 32;
  EXPECT_FALSE(receiver.receive(shifted, -1)) << "another layout for the slot";
  EXPECT_FALSE(receiver.receive(ref(3, 42, true), -1)) << "a descriptor announced but missing";
}

// A sealed memfd of `bytes` (sparse: nothing is written), as a peer would hand one over.
int sealedMemory(std::size_t bytes) {
  // The sealed size is what the receiver checks. `ftruncate` makes the file sparse, so even 1 TiB
  // costs nothing. On failure the descriptor is still returned, so the case runs and is reported.
  int fd = ::memfd_create("orvella-test-frame", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(bytes)) != 0 ||
      ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW) != 0) {
    ADD_FAILURE() << "cannot make a sealed memfd of " << bytes << " bytes";
  }
  return fd;
}

// Frames whose memory is not what their picture needs: each is refused before it is mapped, the
// slot keeps what it held, and a proper frame is taken afterwards.
TEST(MediaIOFrameSlots, RefuseMemoryTheirPictureDoesNotNeed) {
  const PixelBufferLayout hd = *PixelBufferLayout::make(PixelFormat::yuv420BiPlanarVideoRange, 1920, 1080);
  constexpr std::size_t kTiB = std::size_t(1) << 40;
  // A `memory` of 0 means a memfd exactly the size of `hd`'s total.
  struct Case {
    const char* what;
    std::size_t memory;
    void (*change)(PixelBufferLayout&);
  } cases[] = {
      // The measured attack: a 1920x1080 frame in a sparse 1 TiB memfd that says it is 1 TiB.
      {"1 TiB memory whose layout claims 1 TiB", kTiB, [](PixelBufferLayout& l) { l.totalBytes = std::size_t(1) << 40; }},
      {"1 TiB memory behind a proper layout", kTiB, [](PixelBufferLayout&) {}},
      {"memory twice what the frame needs", 0, [](PixelBufferLayout&) {}},  // sized below
      {"rows padded far beyond their samples", 0,
       [](PixelBufferLayout& l) {
         // Rows 1 MiB wide. The chroma plane is moved past them so that the planes do not overlap
         // and the padding is the only fault.
         l.planes[0].bytesPerRow = 1 << 20;
         l.planes[1].offset = l.planes[0].bytesPerRow * 1080;
       }},
      {"rows shorter than their samples", 0, [](PixelBufferLayout& l) { l.planes[1].bytesPerRow = 100; }},
      {"a chroma plane of another size", 0, [](PixelBufferLayout& l) { l.planes[1].height = 1080; }},
      {"a plane past the layout's end", 0, [](PixelBufferLayout& l) { l.planes[1].offset = l.totalBytes; }},
      {"a picture size of another format", 0, [](PixelBufferLayout& l) { l.format = PixelFormat::bgra32; }},
      {"a negative height", 0, [](PixelBufferLayout& l) { l.height = -1080; }},
      {"a layout larger than the memory", 0, [](PixelBufferLayout& l) { l.totalBytes += 4096; }},
  };
  // Set here because `hd.totalBytes` is not a constant expression for the initializer.
  cases[2].memory = 2 * hd.totalBytes;
  MediaIOFrameSlotReceiver receiver;
  auto good = PixelBuffer::create(PixelFormat::yuv420BiPlanarVideoRange, 1920, 1080);
  // Slot 0 is filled with a proper frame first, so each refusal can be checked to leave it
  // untouched.
  ASSERT_TRUE(receiver.receive(MediaIOFrameRef{0, good->memoryID(), true, good->layout()}, ::dup(good->fd())));
  for (const auto& c : cases) {
    PixelBufferLayout layout = hd;
    c.change(layout);
    const int fd = sealedMemory(c.memory ? c.memory : hd.totalBytes);
    // Each bad frame names memory id 1000 in slot 0, which holds the good frame.
    EXPECT_FALSE(receiver.receive(MediaIOFrameRef{0, 1000, true, layout}, fd)) << c.what;
    // A reference without a descriptor, naming the good frame's memory and layout, hits the cached
    // mapping only if the refusal changed nothing.
    EXPECT_TRUE(receiver.receive(MediaIOFrameRef{0, good->memoryID(), false, good->layout()}, -1))
        << "the slot still holds the good frame after " << c.what;
  }
  // Memory rounded up to whole pages, as other allocators do, is still taken.
  PixelBufferLayout rounded = hd;
  // Rounds up to whole 4096-byte pages and adds one more. A total of 5000 bytes, for example,
  // gives 8192 + 4096 = 12288.
  const int fd = sealedMemory((hd.totalBytes + 4095) / 4096 * 4096 + 4096);
  EXPECT_TRUE(receiver.receive(MediaIOFrameRef{1, 7, true, rounded}, fd));
}

TEST(RuntimeFolder, IsPrivateAndOverridableAndRefusesLinksAndStrangers) {
  auto base = scratchFolder("runtime");
  // The override points the runtime folder at the scratch folder, so the real one is never
  // touched.
  ASSERT_EQ(::setenv(RuntimeFolder::kOverrideVariable, base.c_str(), 1), 0);
  auto sub = RuntimeFolder::privateSubfolder("orvella-mediaio");
  ASSERT_TRUE(sub);
  EXPECT_EQ(*sub, base / "orvella-mediaio");
  struct stat st {};
  ASSERT_EQ(::stat(sub->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(base.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A folder of ours left open, to its group or to everyone, is closed.
  for (mode_t open : {0755, 0770, 0750, 0707, 0701}) {
    ASSERT_EQ(::chmod(sub->c_str(), open), 0);
    ASSERT_TRUE(RuntimeFolder::privateSubfolder("orvella-mediaio"));
    ASSERT_EQ(::stat(sub->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << std::oct << open;
  }
  // A link in its place is refused.
  std::filesystem::create_directory(base / "elsewhere");
  std::filesystem::create_directory_symlink(base / "elsewhere", base / "linked");
  std::string error;
  // The link leads to a real folder, yet it is still refused as not a folder.
  EXPECT_FALSE(RuntimeFolder::privateSubfolder("linked", &error));
  EXPECT_NE(error.find("not a folder"), std::string::npos) << error;
  ::unsetenv(RuntimeFolder::kOverrideVariable);
  std::filesystem::remove_all(base);
}

// $XDG_RUNTIME_DIR, the session's runtime folder, is used only where it is a private folder of
// this user's, as $ORVELLA_RUNTIME_DIR is; other programs share it, so it is never made or changed
// here: one that is not is refused (the camera extension's service and every client find no
// runtime folder), and nothing is put inside.
TEST(RuntimeFolder, TheSessionsRuntimeFolderIsUsedOnlyWhereItIsThisUsersAndPrivate) {
  const auto scratch = scratchFolder("session-runtime");
  ASSERT_TRUE(RuntimeFolder::ensurePrivateFolder(scratch));
  // Puts `XDG_RUNTIME_DIR` back however the test ends, including through a failed ASSERT.
  struct Restore {
    std::optional<std::string> session;
    Restore() {
      if (const char* value = std::getenv("XDG_RUNTIME_DIR")) session = value;
    }
    ~Restore() {
      if (session) {
        ::setenv("XDG_RUNTIME_DIR", session->c_str(), 1);
      } else {
        ::unsetenv("XDG_RUNTIME_DIR");
      }
    }
  } restore;
  ::unsetenv(RuntimeFolder::kOverrideVariable);
  enum class Kind { folder, linkToAPrivateFolder, missing, file, anotherUsers };
  struct Case {
    const char* name;
    Kind kind;
    mode_t mode;
    std::string refusal;  // empty: used
  } cases[] = {
      {"a private folder of the user's", Kind::folder, 0700, ""},
      {"a folder of the user's that others may enter", Kind::folder, 0711, " is not private (mode 0711, not 0700)"},
      {"a folder of the user's open to its group", Kind::folder, 0770, " is not private (mode 0770, not 0700)"},
      {"a folder of the user's open to everyone", Kind::folder, 0777, " is not private (mode 0777, not 0700)"},
      {"a link to a private folder", Kind::linkToAPrivateFolder, 0700, " is not a folder"},
      {"no folder", Kind::missing, 0, " does not exist"},
      {"a file", Kind::file, 0600, " is not a folder"},
      {"another user's folder open to everyone", Kind::anotherUsers, 0777, " belongs to another user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Changing a folder's owner needs root, so this case runs only as root.
    if (c.kind == Kind::anotherUsers && ::geteuid() != 0) {
      std::printf("skipped \"%s\": only root makes a folder of another user's\n", c.name);
      continue;
    }
    // The case's index, taken from its address, gives each case its own folder.
    const auto folder = scratch / (std::string("session-") + std::to_string(&c - cases));
    switch (c.kind) {
      case Kind::folder:
      case Kind::anotherUsers: std::filesystem::create_directory(folder); break;
      case Kind::linkToAPrivateFolder:
        std::filesystem::create_directory(scratch / "private");
        ASSERT_EQ(::chmod((scratch / "private").c_str(), 0700), 0);
        std::filesystem::create_directory_symlink(scratch / "private", folder);
        break;
      case Kind::file: std::ofstream(folder) << ""; break;
      case Kind::missing: break;
    }
    if (c.kind == Kind::anotherUsers) {
      ASSERT_EQ(::chown(folder.c_str(), 54321, 54321), 0);
    }
    // chmod would change a link's target, and a missing folder has nothing to change.
    if (c.kind != Kind::missing && c.kind != Kind::linkToAPrivateFolder) {
      ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    }
    ASSERT_EQ(::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1), 0);
    std::string error;
    const auto sub = RuntimeFolder::privateSubfolder("orvella-mediaio", &error);
    // The static socket path goes through the same check, so it must be refused exactly when the
    // folder is.
    const auto socket = MediaIOSocketConnector::socketPath("dev.tessaly.orvella.cameraext");
    if (c.refusal.empty()) {
      ASSERT_TRUE(sub) << error;
      EXPECT_EQ(*sub, folder / "orvella-mediaio");
      EXPECT_EQ(socket, folder / "orvella-mediaio" / "dev.tessaly.orvella.cameraext.sock");
      continue;
    }
    EXPECT_FALSE(sub) << *sub;
    // The error is the folder's path followed by the reason.
    EXPECT_EQ(error, folder.string() + c.refusal);
    EXPECT_FALSE(socket) << *socket;
    struct stat st {};
    if (c.kind == Kind::missing) {
      EXPECT_NE(::lstat(folder.c_str(), &st), 0) << "it is not made";
    } else if (c.kind != Kind::file) {
      EXPECT_TRUE(std::filesystem::is_empty(folder)) << "nothing is put inside";
      ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
      if (c.kind != Kind::linkToAPrivateFolder) {
        // Masks with 07777, so the special bits must be unchanged as well.
        EXPECT_EQ(st.st_mode & 07777, c.mode) << "its mode is left as it was";
      }
    }
  }
  std::filesystem::remove_all(scratch);
}

// The provider's socket in runtime folders whose socket path would be too long, or not UTF-8: it
// is served and reached through the folder's short name (a link in the user's private temporary
// folder), while the socket itself stays in the folder; the link is mended when it leads elsewhere.
TEST(RuntimeFolder, ASocketPathTooLongOrNotUtf8IsReachedThroughTheFoldersShortName) {
  // The scratch folder, the runtime folder and TMPDIR (where the short names go) for the test's
  // while, as they were again afterwards.
  struct Scratch {
    // Made first, so the TMPDIR set in the constructor points at it.
    std::filesystem::path folder = scratchFolder("short-names");
    std::optional<std::string> temporary;
    Scratch() {
      if (const char* t = std::getenv("TMPDIR")) temporary = t;
      ::setenv("TMPDIR", folder.c_str(), 1);
    }
    ~Scratch() {
      ::unsetenv(RuntimeFolder::kOverrideVariable);
      if (temporary) {
        ::setenv("TMPDIR", temporary->c_str(), 1);
      } else {
        ::unsetenv("TMPDIR");
      }
      std::filesystem::remove_all(folder);
    }
  } guard;
  const auto& scratch = guard.folder;
  // The short-name links are made in TMPDIR, which must itself be private.
  ASSERT_TRUE(RuntimeFolder::ensurePrivateFolder(scratch));
  struct Case {
    const char* name;
    std::filesystem::path folder;
    bool direct;
  } cases[] = {
      {"a short folder", scratch / "short", true},
      {"a folder of 102 bytes", scratch / std::string(101 - scratch.native().size(), 'd'), false},
      {"a folder whose name is not UTF-8", scratch / "caf\xe9", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(RuntimeFolder::ensurePrivateFolder(c.folder));
    ASSERT_EQ(::setenv(RuntimeFolder::kOverrideVariable, c.folder.c_str(), 1), 0);
    std::string error;
    const auto path = MediaIOSocketConnector::socketPath("dev.tessaly.orvella.cameraext", &error);
    ASSERT_TRUE(path) << error;
    // Whichever way it is reached, the returned path fits the limit for a socket's address.
    EXPECT_LE(path->native().size(), RuntimeFolder::kLongestSocketPath);
    // Only the short folder's socket is addressed directly. The others go through a link whose
    // parent is not the real folder.
    EXPECT_EQ(path->parent_path() == c.folder / "orvella-mediaio", c.direct) << *path;
    testing::TestProvider provider;
    auto server = MediaIOServer::start(provider.provider, *path, &error);
    ASSERT_TRUE(server) << error;
    // The socket file itself always lies in the real folder, even when it is reached through the
    // link.
    EXPECT_TRUE(std::filesystem::is_socket(c.folder / "orvella-mediaio" / "dev.tessaly.orvella.cameraext.sock"));
    // A connector without a fixed folder resolves the runtime folder from the override variable
    // and so finds the server.
    auto system = MediaIOSystem::create(std::make_shared<MediaIOSocketConnector>());
    EXPECT_EQ(system->devices().size(), 2u) << "the client reaches the provider";
    system->disconnectAll();
    if (!c.direct) {
      // A link of that name that leads elsewhere is mended.
      std::filesystem::remove(path->parent_path());
      std::filesystem::create_directory_symlink(scratch, path->parent_path());
      // Resolving again returns the same short path and points the link back at the real folder.
      EXPECT_EQ(MediaIOSocketConnector::socketPath("dev.tessaly.orvella.cameraext"), path);
      EXPECT_EQ(std::filesystem::read_symlink(path->parent_path()), c.folder / "orvella-mediaio");
    }
  }
}

// A provider served over a socket in a private runtime folder, with clients in this process.
class MediaIOOverSocket : public ::testing::Test {
 protected:
  // Both folders are made private before the server binds its socket inside them.
  void SetUp() override {
    base = scratchFolder("socket");
    ASSERT_TRUE(RuntimeFolder::ensurePrivateFolder(base));
    ASSERT_TRUE(RuntimeFolder::ensurePrivateFolder(base / "orvella-mediaio"));
    std::string error;
    server = MediaIOServer::start(p.provider, base / "orvella-mediaio" / "test.sock", &error);
    ASSERT_TRUE(server) << error;
  }
  // Clients are disconnected before the server is stopped, and the folder is removed last.
  void TearDown() override {
    for (auto& s : systems) s->disconnectAll();
    systems.clear();
    server.reset();
    std::filesystem::remove_all(base);
  }
  std::shared_ptr<MediaIOSystem> client() {
    // Uses a fixed folder, so these tests do not depend on the runtime folder variables.
    systems.push_back(MediaIOSystem::create(std::make_shared<MediaIOSocketConnector>(base / "orvella-mediaio")));
    return systems.back();
  }

  std::filesystem::path base;
  testing::TestProvider p;
  std::shared_ptr<MediaIOServer> server;
  std::vector<std::shared_ptr<MediaIOSystem>> systems;
};

TEST_F(MediaIOOverSocket, RefusesASecondServerOnTheSamePath) {
  std::string error;
  // The first server still listens on that path, so the second one must be refused.
  EXPECT_FALSE(MediaIOServer::start(p.provider, server->socketPath(), &error));
  EXPECT_NE(error.find("another process"), std::string::npos) << error;
}

TEST_F(MediaIOOverSocket, CarriesPropertiesStartsAndSinkFramesWithoutCopyingPixels) {
  auto c = client();
  auto devices = c->devices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(c->stringProperty(devices[0], MediaIOProperty::deviceUID), "TestCamera_UID");
  EXPECT_EQ(c->stringProperty(devices[0], MediaIOProperty::deviceModel), "Test Model");
  auto sink = c->streams(devices[1]).at(0);
  std::shared_ptr<MediaIOBufferQueue> queue;
  ASSERT_EQ(c->copyBufferQueue(sink, nullptr, queue), kMediaIONoError);
  EXPECT_EQ(queue->capacity(), 4u);
  ASSERT_EQ(c->startStream(devices[1], sink), kMediaIONoError);
  EXPECT_EQ(p.sinkStream.starts, 1);

  // The main program's pool: buffers come back once the provider has let them go.
  auto pool = PixelBufferPool::create(PixelFormat::yuv420BiPlanarVideoRange, 64, 48);
  auto client = p.sinkStream.runningClients().at(0);
  for (int i = 0; i < 20; ++i) {
    auto b = pool->createPixelBuffer();
    b->baseAddress(0)[0] = static_cast<std::uint8_t>(i);
    struct stat sent {};
    ::fstat(b->fd(), &sent);
    // The queue holds 4 frames. Waiting until it is empty before each enqueue keeps the 20 frames
    // from overflowing it.
    ASSERT_TRUE(waitFor([&] { return queue->count() == 0; })) << "the provider's notice that it took the last one";
    ASSERT_EQ(queue->enqueue(VideoSampleBuffer{b, MediaTime{i, 30}, {1, 30}, {}}), kMediaIONoError);
    // Drops the test's own reference, so the buffer is held only by the transport's in-flight map
    // and then by the provider.
    b.reset();
    // The provider's request waits until the frame has crossed.
    auto taken = std::make_shared<VideoSampleBuffer>();
    auto answered = std::make_shared<std::atomic<bool>>(false);
    // Asks for the next frame the way the provider's consumer would. The callback runs once the
    // frame has arrived.
    p.sink->consumeSampleBuffer(client, [taken, answered](std::optional<VideoSampleBuffer> s, std::uint64_t,
                                                          std::uint32_t, bool, const MediaIOStatus&) {
      if (s) *taken = *s;
      *answered = true;
    });
    ASSERT_TRUE(waitFor([&] { return answered->load(); }));
    ASSERT_TRUE(taken->imageBuffer);
    struct stat received {};
    ::fstat(taken->imageBuffer->fd(), &received);
    // The same inode on both sides shows that the descriptor was passed and the pixels were not
    // copied.
    EXPECT_EQ(received.st_ino, sent.st_ino) << "the very memory crossed";
    EXPECT_EQ(taken->imageBuffer->baseAddress(0)[0], i);
    EXPECT_EQ(taken->presentationTimeStamp, (MediaTime{i, 30}));
    taken.reset();  // released: the buffer goes back to the sender's pool
  }
  EXPECT_TRUE(waitFor([&] { return queue->count() == 0; }));
  // Every buffer comes back once the provider has let it go (the release travels back).
  EXPECT_LT(pool->allocatedCount(), 20u) << "buffers are reused, not one per frame";
  // Takes as many buffers as have been allocated. The pool grows only if some buffer is still out,
  // so the check passes once every release has travelled back.
  EXPECT_TRUE(waitFor([&] {
    const std::size_t before = pool->allocatedCount();
    std::vector<PixelBufferRef> all;
    for (std::size_t k = 0; k < before; ++k) all.push_back(pool->createPixelBuffer());
    return pool->allocatedCount() == before;
  }));
}

TEST_F(MediaIOOverSocket, DeliversSourceFramesAndKnowsWhoRunsTheDevice) {
  // A second client in the same process, so one client's start can be seen from another.
  auto watcher = client(), observer = client();
  auto camera = watcher->devices().at(0);
  auto stream = watcher->streams(camera).at(0);
  std::shared_ptr<MediaIOBufferQueue> queue;
  std::atomic<int> arrived{0};
  ASSERT_EQ(watcher->copyBufferQueue(stream, [&] { ++arrived; }, queue), kMediaIONoError);
  auto observed = observer->devices().at(0);
  EXPECT_EQ(observer->integerProperty(observed, MediaIOProperty::deviceIsRunningSomewhere), 0);
  ASSERT_EQ(watcher->startStream(camera, stream), kMediaIONoError);
  EXPECT_EQ(observer->integerProperty(observed, MediaIOProperty::deviceIsRunningSomewhere), 1);
  auto frame = PixelBuffer::create(PixelFormat::yuv420BiPlanarVideoRange, 64, 48);
  frame->baseAddress(1)[3] = 201;
  // One image is sent three times, with a different timestamp each time.
  for (int i = 0; i < 3; ++i) p.source->send(VideoSampleBuffer{frame, MediaTime{i, 30}, {1, 30}, {}}, 0, 1000 + i);
  ASSERT_TRUE(waitFor([&] { return arrived.load() == 3; }));
  for (int i = 0; i < 3; ++i) {
    auto s = queue->dequeue();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->presentationTimeStamp, (MediaTime{i, 30}));
    EXPECT_EQ(s->imageBuffer->baseAddress(1)[3], 201);
  }
  // The watcher's process ends: the device no longer runs.
  watcher->disconnectAll();
  EXPECT_TRUE(waitFor([&] { return p.sourceStream.stops == 1; }));
  EXPECT_EQ(observer->integerProperty(observed, MediaIOProperty::deviceIsRunningSomewhere), 0);
}

// A raw client that speaks the protocol by hand, to send what the real client never would.
class RawClient {
 public:
  explicit RawClient(const std::filesystem::path& socketPath) {
    auto fd = MediaIOSocket::connectTo(socketPath.string());
    EXPECT_TRUE(fd);
    // The socket is made only when connecting worked; the other methods expect it to be present.
    if (fd) socket_.emplace(*fd);
  }
  bool connected() const { return socket_.has_value(); }

  // Sends hello and waits for the reply; false when the server cut the connection off.
  bool hello() {
    MediaIOWireWriter w;
    writeHeader(w, MediaIOMessageType::hello, 1);
    w.u32(kMediaIOProtocolVersion);
    return send(w) && next(MediaIOMessageType::reply);
  }
  bool startStream(std::uint32_t stream) {
    MediaIOWireWriter w;
    writeHeader(w, MediaIOMessageType::startStream, 2);
    w.u32(stream);
    return send(w) && next(MediaIOMessageType::reply);
  }
  bool enqueue(std::uint32_t stream, std::uint64_t token, const MediaIOFrameRef& ref, int fd) {
    MediaIOWireWriter w;
    writeHeader(w, MediaIOMessageType::enqueue, 0);
    // The sample has no image of its own; the frame reference and the descriptor carry the memory.
    writeFrameMessage(w, stream, token, &ref, VideoSampleBuffer{nullptr, MediaTime{static_cast<std::int64_t>(token), 30}, {1, 30}, {}});
    const bool sent = socket_->send(w.bytes(), fd, false) == MediaIOSocket::Result::ok;
    // Closed here whether or not the send worked, because the caller hands the descriptor over.
    if (fd >= 0) ::close(fd);
    return sent;
  }
  // Reads messages until one of `type` arrives; false when the connection ends first.
  bool next(MediaIOMessageType type) {
    std::vector<std::uint8_t> message;
    for (;;) {
      int fd = -1;
      if (socket_->receive(message, fd) != MediaIOSocket::Result::ok) return false;
      // Descriptors that come with skipped messages are closed so that none leak.
      if (fd >= 0) ::close(fd);
      MediaIOWireReader r(message.data(), message.size());
      auto header = readHeader(r);
      if (header && header->type == type) return true;
    }
  }
  // Whether the server has closed the connection (reads what is left; waits while it is open).
  bool closedByServer() {
    std::vector<std::uint8_t> message;
    int fd = -1;
    const auto result = socket_->receive(message, fd);
    if (fd >= 0) ::close(fd);
    return result != MediaIOSocket::Result::ok;
  }

 private:
  bool send(const MediaIOWireWriter& w) { return socket_ && socket_->send(w.bytes(), -1, false) == MediaIOSocket::Result::ok; }
  std::optional<MediaIOSocket> socket_;
};

// A feeder that sends frames whose memory its picture does not need: each is refused (the sender
// gets its buffer back), the refusals are logged a few times only, and the same connection's
// next proper frame reaches the provider.
TEST_F(MediaIOOverSocket, OversizedFrameMemoryIsRefusedLoggedSparinglyAndTheSenderCarriesOn) {
  std::atomic<int> refusals{0};
  // Counts only the log lines about refused frame memory.
  OSLog::setObserverForTesting([&](const OSLog::Entry& e) {
    if (e.message.find("refused a frame's memory") != std::string::npos) ++refusals;
  });
  RawClient feeder(server->socketPath());
  ASSERT_TRUE(feeder.hello());
  ASSERT_TRUE(feeder.startStream(p.sink->objectID()));
  const PixelBufferLayout hd = *PixelBufferLayout::make(PixelFormat::yuv420BiPlanarVideoRange, 1920, 1080);
  for (std::uint64_t token = 1; token <= 10; ++token) {
    PixelBufferLayout claimed = hd;
    // Claims 1 TiB for a 1920x1080 frame, backed by a sparse memfd of that size.
    claimed.totalBytes = std::size_t(1) << 40;
    ASSERT_TRUE(feeder.enqueue(p.sink->objectID(), token, MediaIOFrameRef{0, token, true, claimed},
                               sealedMemory(std::size_t(1) << 40)));
    // The server answers each refusal with a release, so the sender gets its token back.
    ASSERT_TRUE(feeder.next(MediaIOMessageType::released)) << "frame " << token << " came back refused";
  }
  EXPECT_GE(refusals.load(), 1);
  EXPECT_LE(refusals.load(), 4) << "ten refusals in a moment are not ten log lines";

  auto good = PixelBuffer::create(PixelFormat::yuv420BiPlanarVideoRange, 1920, 1080);
  good->baseAddress(0)[0] = 42;
  // Reuses slot 0 with a proper descriptor after the refusals.
  ASSERT_TRUE(feeder.enqueue(p.sink->objectID(), 11, MediaIOFrameRef{0, good->memoryID(), true, good->layout()},
                             ::dup(good->fd())));
  auto taken = std::make_shared<std::optional<VideoSampleBuffer>>();
  auto answered = std::make_shared<std::atomic<bool>>(false);
  auto client = p.sinkStream.runningClients().at(0);
  p.sink->consumeSampleBuffer(client, [taken, answered](std::optional<VideoSampleBuffer> s, std::uint64_t, std::uint32_t,
                                                        bool, const MediaIOStatus&) {
    *taken = std::move(s);
    *answered = true;
  });
  ASSERT_TRUE(waitFor([&] { return answered->load(); }));
  ASSERT_TRUE(*taken && (*taken)->imageBuffer);
  EXPECT_EQ((*taken)->imageBuffer->baseAddress(0)[0], 42);
  OSLog::setObserverForTesting(nullptr);
}

// Sockets that never say hello are cut off once the hello is overdue; a client that does say it
// is served.
TEST_F(MediaIOOverSocket, AConnectionWithoutHelloIsClosedWhenItIsOverdue) {
  server.reset();
  std::string error;
  // Restarts the server with a hello timeout of 200 ms.
  server = MediaIOServer::start(p.provider, base / "orvella-mediaio" / "test.sock", &error, 200ms);
  ASSERT_TRUE(server) << error;
  RawClient silent(server->socketPath());
  ASSERT_TRUE(silent.connected());
  ASSERT_TRUE(waitFor([&] { return server->connectionCount() == 1; }, 10s)) << "accepted";
  // The silent socket is dropped once its hello is overdue.
  ASSERT_TRUE(waitFor([&] { return server->connectionCount() == 0; }, 10s)) << "cut off";
  EXPECT_TRUE(silent.closedByServer());
  // A client that does say hello is still served.
  EXPECT_EQ(client()->devices().size(), 2u);
}

// Another process fills every place with sockets that never say hello (the hello timeout is
// long here, so only the server's choice lets anyone in): a well-behaved client of this process
// still gets in, and one already connected keeps its place.
TEST_F(MediaIOOverSocket, IdleSocketsOfAnotherProcessCannotKeepAWellBehavedClientOut) {
  server.reset();
  std::string error;
  // Restarts with a hello timeout so long that no idle socket times out during the test.
  server = MediaIOServer::start(p.provider, base / "orvella-mediaio" / "test.sock", &error, 600s);
  ASSERT_TRUE(server) << error;
  auto early = client();
  ASSERT_EQ(early->devices().size(), 2u);

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies at most one byte less than the buffer, so the path stays terminated.
  std::strncpy(address.sun_path, server->socketPath().c_str(), sizeof(address.sun_path) - 1);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t hog = ::fork();
  ASSERT_GE(hog, 0);
  // In the child, each of the 40 sockets connects and never writes. The sockets stay open until
  // the child is killed.
  if (hog == 0) {
    // Only system calls from here on: the parent has threads.
    for (int i = 0; i < 40; ++i) {
      const int s = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
      ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    }
    const char one = 1;
    // Tells the parent that every connection has been made.
    [[maybe_unused]] auto n = ::write(ready[1], &one, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  // Waits until the child has opened all its sockets.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  EXPECT_TRUE(waitFor([&] { return server->connectionCount() == MediaIOServer::kMaxConnections; }, 10s));

  auto late = client();
  EXPECT_EQ(late->devices().size(), 2u) << "the newcomer got in";
  EXPECT_EQ(early->devices().size(), 2u) << "the client that said hello kept its place";
  EXPECT_EQ(server->connectionCount(), MediaIOServer::kMaxConnections);

  ::kill(hog, SIGKILL);
  ::waitpid(hog, nullptr, 0);
  // Once the child is dead its sockets close, and only the two clients remain.
  EXPECT_TRUE(waitFor([&] { return server->connectionCount() == 2; }, 10s));
}

TEST_F(MediaIOOverSocket, AClientLosesTheProviderWhenTheServerStopsAndFindsItAgain) {
  auto c = client();
  auto devices = c->devices();
  ASSERT_EQ(devices.size(), 2u);
  server->stop();
  // A property that comes back empty shows that the client has seen the provider go.
  EXPECT_TRUE(waitFor([&] { return !c->stringProperty(devices[0], MediaIOProperty::deviceUID); }));
  EXPECT_TRUE(c->devices().empty());
  server.reset();
  std::string error;
  server = MediaIOServer::start(p.provider, base / "orvella-mediaio" / "test.sock", &error);
  ASSERT_TRUE(server) << error;
  // Asking for the devices again makes the client reach the new server on the same path.
  auto again = c->devices();
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(c->stringProperty(again[0], MediaIOProperty::deviceUID), "TestCamera_UID");
}

}  // namespace
}  // namespace orvella
