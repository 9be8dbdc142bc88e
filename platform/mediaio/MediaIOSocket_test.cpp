// The socket protocol's pieces and a provider served over a real socket.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/mediaio/MediaIOFrameSlotReceiver.h"
#include "platform/mediaio/MediaIOFrameSlotSender.h"
#include "platform/mediaio/MediaIOProtocol.h"
#include "platform/mediaio/MediaIOServer.h"
#include "platform/mediaio/MediaIOSocketConnector.h"
#include "platform/mediaio/MediaIOSystem.h"
#include "platform/mediaio/MediaIOTestProvider.h"
#include "platform/mediaio/RuntimeFolder.h"

namespace orvella {
namespace {

using namespace std::chrono_literals;

std::filesystem::path scratchFolder(const std::string& name) {
  auto p = std::filesystem::temp_directory_path() / ("orvella-" + name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(p);
  return p;
}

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
    EXPECT_EQ(r.count(2), 0u);  // over the limit
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.u64(), 0u);  // stays failed
  }
  for (std::size_t cut = 0; cut < w.bytes().size(); ++cut) {
    MediaIOWireReader r(w.bytes().data(), cut);
    r.u32();
    r.string(16);
    r.count(10);
    EXPECT_FALSE(r.atEnd()) << cut;
  }
  MediaIOWireReader r(w.bytes().data(), w.bytes().size());
  r.u32();
  EXPECT_EQ(r.string(4), "");  // longer than allowed
  EXPECT_FALSE(r.ok());
}

TEST(MediaIOWire, DescriptionsAndValuesSurviveTheTripAndTruncationFails) {
  MediaIOProviderDescription d;
  d.devices.push_back({5, "ID", "UID", "Name", {{6, "S", "Video", MediaIOStreamDirection::sink, MediaIOClockType::hostTime,
                                                 {{{PixelFormat::yuv420BiPlanarVideoRange, 1280, 720}, {1, 30}, {1, 30}, {{1, 60}}}}}}});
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
  EXPECT_FALSE(sender.assign(100).sendDescriptor);
  for (std::uint64_t id = 1; id < kMediaIOFrameSlotCount; ++id) EXPECT_TRUE(sender.assign(id).sendDescriptor);
  EXPECT_FALSE(sender.assign(100).sendDescriptor);  // still held
  auto evicting = sender.assign(999);
  EXPECT_TRUE(evicting.sendDescriptor);
  EXPECT_NE(evicting.slot, first.slot) << "the most recently used memory keeps its slot";
  sender.forget(first.slot);
  EXPECT_TRUE(sender.assign(100).sendDescriptor);
}

TEST(MediaIOFrameSlots, RefuseEveryDescriptorOrReferenceThatDoesNotCheckOut) {
  auto buffer = PixelBuffer::create(PixelFormat::yuv420BiPlanarVideoRange, 64, 48);
  const PixelBufferLayout layout = buffer->layout();
  MediaIOFrameSlotReceiver receiver;
  auto ref = [&](std::uint32_t slot, std::uint64_t id, bool fd) { return MediaIOFrameRef{slot, id, fd, layout}; };

  EXPECT_FALSE(receiver.receive(ref(0, 1, false), -1)) << "an empty slot";
  EXPECT_FALSE(receiver.receive(ref(kMediaIOFrameSlotCount, 1, true), ::dup(buffer->fd()))) << "slot out of range";
  int pipes[2];
  ASSERT_EQ(::pipe(pipes), 0);
  ::close(pipes[1]);
  EXPECT_FALSE(receiver.receive(ref(0, 1, true), pipes[0])) << "not shared memory";
  int unsealed = ::memfd_create("x", MFD_CLOEXEC);
  ASSERT_EQ(::ftruncate(unsealed, static_cast<off_t>(layout.totalBytes)), 0);
  EXPECT_FALSE(receiver.receive(ref(0, 1, true), unsealed)) << "size not sealed";
  int huge = ::memfd_create("x", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  ASSERT_EQ(::ftruncate(huge, 1LL << 34), 0);
  ASSERT_EQ(::fcntl(huge, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW), 0);
  EXPECT_FALSE(receiver.receive(ref(0, 1, true), huge)) << "far larger than the frame";
  auto bad = ref(0, 1, true);
  bad.layout.planes[1].offset = layout.totalBytes;
  EXPECT_FALSE(receiver.receive(bad, ::dup(buffer->fd()))) << "a plane outside the memory";

  auto mapped = receiver.receive(ref(3, 42, true), ::dup(buffer->fd()));
  ASSERT_TRUE(mapped);
  buffer->baseAddress(0)[5] = 77;
  EXPECT_EQ(mapped->baseAddress(0)[5], 77) << "the same memory, not a copy";
  EXPECT_EQ(receiver.receive(ref(3, 42, false), -1), mapped);
  EXPECT_FALSE(receiver.receive(ref(3, 43, false), -1)) << "another memory named for the slot";
  auto shifted = ref(3, 42, false);
  shifted.layout.width = 32;
  EXPECT_FALSE(receiver.receive(shifted, -1)) << "another layout for the slot";
  EXPECT_FALSE(receiver.receive(ref(3, 42, true), -1)) << "a descriptor announced but missing";
}

TEST(RuntimeFolder, IsPrivateAndOverridableAndRefusesLinksAndStrangers) {
  auto base = scratchFolder("runtime");
  ASSERT_EQ(::setenv(RuntimeFolder::kOverrideVariable, base.c_str(), 1), 0);
  auto sub = RuntimeFolder::privateSubfolder("orvella-mediaio");
  ASSERT_TRUE(sub);
  EXPECT_EQ(*sub, base / "orvella-mediaio");
  struct stat st {};
  ASSERT_EQ(::stat(sub->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(base.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A folder of ours left open is closed.
  ASSERT_EQ(::chmod(sub->c_str(), 0755), 0);
  ASSERT_TRUE(RuntimeFolder::privateSubfolder("orvella-mediaio"));
  ASSERT_EQ(::stat(sub->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A link in its place is refused.
  std::filesystem::create_directory(base / "elsewhere");
  std::filesystem::create_directory_symlink(base / "elsewhere", base / "linked");
  std::string error;
  EXPECT_FALSE(RuntimeFolder::privateSubfolder("linked", &error));
  EXPECT_NE(error.find("not a folder"), std::string::npos) << error;
  ::unsetenv(RuntimeFolder::kOverrideVariable);
  std::filesystem::remove_all(base);
}

// A provider served over a socket in a private runtime folder, with clients in this process.
class MediaIOOverSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    base = scratchFolder("socket");
    ASSERT_TRUE(RuntimeFolder::ensurePrivateFolder(base));
    ASSERT_TRUE(RuntimeFolder::ensurePrivateFolder(base / "orvella-mediaio"));
    std::string error;
    server = MediaIOServer::start(p.provider, base / "orvella-mediaio" / "test.sock", &error);
    ASSERT_TRUE(server) << error;
  }
  void TearDown() override {
    for (auto& s : systems) s->disconnectAll();
    systems.clear();
    server.reset();
    std::filesystem::remove_all(base);
  }
  std::shared_ptr<MediaIOSystem> client() {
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
    ASSERT_TRUE(waitFor([&] { return queue->count() == 0; })) << "the provider's notice that it took the last one";
    ASSERT_EQ(queue->enqueue(VideoSampleBuffer{b, MediaTime{i, 30}, {1, 30}, {}}), kMediaIONoError);
    b.reset();
    // The provider's request waits until the frame has crossed.
    auto taken = std::make_shared<VideoSampleBuffer>();
    auto answered = std::make_shared<std::atomic<bool>>(false);
    p.sink->consumeSampleBuffer(client, [taken, answered](std::optional<VideoSampleBuffer> s, std::uint64_t,
                                                          std::uint32_t, bool, const MediaIOStatus&) {
      if (s) *taken = *s;
      *answered = true;
    });
    ASSERT_TRUE(waitFor([&] { return answered->load(); }));
    ASSERT_TRUE(taken->imageBuffer);
    struct stat received {};
    ::fstat(taken->imageBuffer->fd(), &received);
    EXPECT_EQ(received.st_ino, sent.st_ino) << "the very memory crossed";
    EXPECT_EQ(taken->imageBuffer->baseAddress(0)[0], i);
    EXPECT_EQ(taken->presentationTimeStamp, (MediaTime{i, 30}));
    taken.reset();  // released: the buffer goes back to the sender's pool
  }
  EXPECT_TRUE(waitFor([&] { return queue->count() == 0; }));
  // Every buffer comes back once the provider has let it go (the release travels back).
  EXPECT_LT(pool->allocatedCount(), 20u) << "buffers are reused, not one per frame";
  EXPECT_TRUE(waitFor([&] {
    const std::size_t before = pool->allocatedCount();
    std::vector<PixelBufferRef> all;
    for (std::size_t k = 0; k < before; ++k) all.push_back(pool->createPixelBuffer());
    return pool->allocatedCount() == before;
  }));
}

TEST_F(MediaIOOverSocket, DeliversSourceFramesAndKnowsWhoRunsTheDevice) {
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

TEST_F(MediaIOOverSocket, AClientLosesTheProviderWhenTheServerStopsAndFindsItAgain) {
  auto c = client();
  auto devices = c->devices();
  ASSERT_EQ(devices.size(), 2u);
  server->stop();
  EXPECT_TRUE(waitFor([&] { return !c->stringProperty(devices[0], MediaIOProperty::deviceUID); }));
  EXPECT_TRUE(c->devices().empty());
  server.reset();
  std::string error;
  server = MediaIOServer::start(p.provider, base / "orvella-mediaio" / "test.sock", &error);
  ASSERT_TRUE(server) << error;
  auto again = c->devices();
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(c->stringProperty(again[0], MediaIOProperty::deviceUID), "TestCamera_UID");
}

}  // namespace
}  // namespace orvella
