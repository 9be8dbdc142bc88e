// Hostile and broken clients against the extension over its socket: random, mutated and truncated
// messages, foreign descriptors, clients that never read and clients that vanish mid-stream. The
// extension must not crash, must not keep a descriptor, and must stop every stream they started.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "CameraExtension/CameraExtensionTestRig.h"
#include "platform/mediaio/MediaIOProtocol.h"
#include "platform/mediaio/MediaIOServer.h"
#include "platform/mediaio/MediaIOSocket.h"
#include "platform/mediaio/MediaIOSocketConnector.h"
#include "platform/mediaio/RuntimeFolder.h"

namespace orvella {
namespace {

using namespace std::chrono_literals;

// Descriptors of this process whose target names `what` ("memfd:orvella-fuzz", "pipe:").
int openDescriptors(const std::string& what) {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && target.string().find(what) != std::string::npos) ++n;
  }
  return n;
}

// The limit is far beyond what a loaded machine needs: only a fault runs into it.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 30000ms) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return done();
}

class Fuzzer {
 public:
  Fuzzer(std::uint32_t seed, std::vector<std::uint32_t> objects) : rng_(seed), objects_(std::move(objects)) {
    // Wild clients break most of what they send; the others mostly follow the protocol and so get
    // deep into the extension before they misbehave.
    wild_ = chance(40);
  }

  std::uint32_t pick(std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng_); }
  bool chance(int percent) { return static_cast<int>(pick(100)) < percent; }
  std::uint32_t object() { return chance(85) ? objects_[pick(static_cast<std::uint32_t>(objects_.size()))] : pick(1u << 31); }

  PixelBufferLayout layout() {
    const std::pair<int, int> sizes[] = {{1280, 720}, {64, 48}, {1920, 1080}, {2, 2}};
    auto [w, h] = sizes[pick(4)];
    auto l = *PixelBufferLayout::make(PixelFormat::yuv420BiPlanarVideoRange, w, h);
    if (chance(20)) l.planes[pick(2)].offset = pick(1u << 24);
    if (chance(10)) l.planeCount = static_cast<int>(pick(4));
    if (chance(10)) l.height = -static_cast<int>(pick(100));
    if (chance(10)) l.totalBytes = pick(1u << 30);
    return l;
  }

  // A descriptor to send along: mostly a proper sealed frame, sometimes something else.
  int descriptor(const PixelBufferLayout& l) {
    switch (pick(6)) {
      case 0: {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) return -1;
        ::close(p[1]);
        return p[0];
      }
      case 1: return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      default: {
        int fd = ::memfd_create("orvella-fuzz", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        const std::size_t size = chance(80) ? l.totalBytes : pick(1u << 20);
        if (::ftruncate(fd, static_cast<off_t>(std::min<std::size_t>(size, 64u << 20))) != 0) return fd;
        if (chance(85)) ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW);
        return fd;
      }
    }
  }

  // One message, well-formed or broken; fd gets a descriptor to go with it (or -1).
  std::vector<std::uint8_t> message(int& fd) {
    fd = -1;
    MediaIOWireWriter w;
    const std::uint32_t request = pick(1000);
    switch (wild_ ? pick(9) : 1 + pick(7)) {
      case 0:
        writeHeader(w, MediaIOMessageType::hello, request);
        w.u32(chance(90) ? kMediaIOProtocolVersion : pick(10));
        break;
      case 1: {
        writeHeader(w, MediaIOMessageType::getProperties, request);
        w.u32(object());
        MediaIOPropertySet set{MediaIOProperty::deviceIsRunningSomewhere, MediaIOProperty::streamActiveFormatIndex,
                               static_cast<MediaIOProperty>(pick(1u << 31))};
        writePropertySet(w, set);
        break;
      }
      case 2: {
        writeHeader(w, MediaIOMessageType::setProperties, request);
        w.u32(object());
        writePropertyValues(w, {{MediaIOProperty::streamActiveFormatIndex, static_cast<std::int64_t>(pick(6)) - 2},
                                {MediaIOProperty::deviceModel, std::string(pick(64), 'x')}});
        break;
      }
      case 3:
      case 4:
        writeHeader(w, pick(2) ? MediaIOMessageType::startStream : MediaIOMessageType::stopStream, request);
        w.u32(object());
        break;
      case 5:
      case 6: {
        writeHeader(w, MediaIOMessageType::enqueue, 0);
        std::optional<MediaIOFrameRef> ref;
        if (chance(90)) {
          const PixelBufferLayout l = layout();
          const bool sendFD = chance(50);
          ref = MediaIOFrameRef{chance(90) ? pick(kMediaIOFrameSlotCount) : pick(1000), rng_() % 8, sendFD, l};
          if (sendFD == chance(90)) fd = descriptor(l);
        } else if (chance(10)) {
          fd = descriptor(layout());  // a descriptor with a frame that has no image
        }
        VideoSampleBuffer timing{nullptr, MediaTime{static_cast<std::int64_t>(rng_()), 30}, {1, 30}, {}};
        writeFrameMessage(w, object(), rng_(), ref ? &*ref : nullptr, timing);
        break;
      }
      case 7:
        writeHeader(w, MediaIOMessageType::release, 0);
        w.u64(rng_() % 64);
        break;
      default:
        writeHeader(w, static_cast<MediaIOMessageType>(pick(300)), request);
        for (std::uint32_t i = pick(40); i > 0; --i) w.u8(static_cast<std::uint8_t>(rng_()));
    }
    std::vector<std::uint8_t> bytes = w.bytes();
    const int broken = wild_ ? 15 : 1;
    if (chance(broken) && !bytes.empty()) bytes.resize(pick(static_cast<std::uint32_t>(bytes.size())));  // truncated
    if (chance(broken)) {
      for (std::uint32_t i = pick(4) + 1; i > 0 && !bytes.empty(); --i) bytes[pick(static_cast<std::uint32_t>(bytes.size()))] ^= static_cast<std::uint8_t>(rng_());
    }
    if (chance(wild_ ? 5 : 1)) bytes.resize(bytes.size() + pick(200), 0xEE);
    return bytes;
  }

 private:
  std::mt19937 rng_;
  std::vector<std::uint32_t> objects_;
  bool wild_ = false;
};

TEST(CameraExtensionProtocolFuzz, HostileClientsNeitherCrashItNorLeakNorKeepStreamsRunning) {
  // Counts how far the hostile clients got: past the gate into the extension's streams.
  auto sourceStarts = std::make_shared<std::atomic<int>>(0), sinkStarts = std::make_shared<std::atomic<int>>(0);
  OSLog::setObserverForTesting([sourceStarts, sinkStarts](const OSLog::Entry& e) {
    if (e.message.rfind("Source stream started", 0) == 0) ++*sourceStarts;
    if (e.message.rfind("Sink stream started", 0) == 0) ++*sinkStarts;
  });
  auto base = std::filesystem::temp_directory_path() / ("orvella-fuzz-" + std::to_string(::getpid()));
  std::filesystem::remove_all(base);
  ASSERT_TRUE(RuntimeFolder::ensurePrivateFolder(base));
  ASSERT_TRUE(RuntimeFolder::ensurePrivateFolder(base / "orvella-mediaio"));
  const auto socketPath = base / "orvella-mediaio" / "ext.sock";
  const int fuzzFDsBefore = openDescriptors("memfd:orvella-fuzz");
  const int pipesBefore = openDescriptors("pipe:");

  auto extension = std::make_unique<CameraExtensionProviderSource>(std::nullopt);
  std::string error;
  auto server = MediaIOServer::start(extension->provider(), socketPath, &error);
  ASSERT_TRUE(server) << error;
  std::vector<std::uint32_t> objects{kMediaIOProviderObjectID};
  for (const auto& d : extension->provider()->devices()) {
    objects.push_back(d->objectID());
    for (const auto& s : d->streams()) objects.push_back(s->objectID());
  }
  // A legitimate watcher stays connected throughout and must keep getting frames.
  auto watcher = testing::connectClient(std::make_shared<MediaIOSocketConnector>(base / "orvella-mediaio"));
  ASSERT_NE(watcher.camera, 0u);
  std::atomic<int> frames{0};
  {
    auto holder = std::make_shared<std::weak_ptr<MediaIOBufferQueue>>();
    ASSERT_EQ(watcher.system->copyBufferQueue(watcher.cameraStream,
                                              [&frames, holder] {
                                                if (auto q = holder->lock())
                                                  while (q->dequeue()) ++frames;
                                              },
                                              watcher.queue),
              kMediaIONoError);
    *holder = watcher.queue;
  }
  ASSERT_EQ(watcher.system->startStream(watcher.camera, watcher.cameraStream), kMediaIONoError);

  constexpr int kClients = 200;
  for (int c = 0; c < kClients; ++c) {
    Fuzzer fuzz(static_cast<std::uint32_t>(1000 + c), objects);
    auto fd = MediaIOSocket::connectTo(socketPath.string());
    ASSERT_TRUE(fd);
    MediaIOSocket socket(*fd);
    const bool reads = fuzz.chance(70);
    if (fuzz.chance(80)) {  // most say hello first, so that the rest gets past the gate
      MediaIOWireWriter hello;
      writeHeader(hello, MediaIOMessageType::hello, 1);
      hello.u32(kMediaIOProtocolVersion);
      socket.send(hello.bytes(), -1, true);
    }
    for (int m = 0, n = static_cast<int>(fuzz.pick(60)) + 1; m < n; ++m) {
      int extra = -1;
      auto bytes = fuzz.message(extra);
      if (socket.send(bytes, extra, true) != MediaIOSocket::Result::ok) m = n;
      if (extra >= 0) ::close(extra);
      if (reads) {
        std::vector<std::uint8_t> in;
        int got = -1;
        while (socket.receive(in, got, true) == MediaIOSocket::Result::ok) {
          if (got >= 0) ::close(got);
        }
      }
    }
  }
  EXPECT_GT(sourceStarts->load(), 10);
  EXPECT_GT(sinkStarts->load(), 10);
  // Every hostile client is gone: none of their streams runs.
  ASSERT_TRUE(waitFor([&] { return server->connectionCount() == 1; })) << server->connectionCount();
  auto devices = extension->provider()->devices();
  EXPECT_EQ(devices[0]->streams()[0]->runningClientCount(), 1u) << "only the watcher runs the camera";
  EXPECT_FALSE(devices[1]->isRunningSomewhere()) << "no sink left started";
  EXPECT_EQ(openDescriptors("pipe:"), pipesBefore);

  // The watcher was served throughout and still is; a proper feeder still gets through.
  const int before = frames.load();
  EXPECT_TRUE(waitFor([&] { return frames.load() >= before + 3; }));
  auto feeder = testing::connectClient(std::make_shared<MediaIOSocketConnector>(base / "orvella-mediaio"));
  ASSERT_EQ(feeder.startSink(), kMediaIONoError);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(feeder.send(testing::makeFrame(1280, 720)), kMediaIONoError);
  EXPECT_TRUE(waitFor([&] { return feeder.queue->count() == 0; }));
  EXPECT_EQ(watcher.system->integerProperty(watcher.cameraStream, MediaIOProperty::streamActiveFormatIndex), 0);

  feeder.system->disconnectAll();
  watcher.system->disconnectAll();
  EXPECT_TRUE(waitFor([&] { return server->connectionCount() == 0; }));
  EXPECT_FALSE(devices[0]->isRunningSomewhere());
  // The extension, still running, holds none of the hostile clients' descriptors. (Counted once
  // the watcher has gone: a hostile feeder's frame that reached it stays in its slots, in this
  // same process, as received memory does until the slot is reused.)
  EXPECT_TRUE(waitFor([&] { return openDescriptors("memfd:orvella-fuzz") == fuzzFDsBefore; }))
      << openDescriptors("memfd:orvella-fuzz") - fuzzFDsBefore << " left";
  server.reset();
  extension.reset();
  std::filesystem::remove_all(base);
  OSLog::setObserverForTesting(nullptr);
}

}  // namespace
}  // namespace orvella
