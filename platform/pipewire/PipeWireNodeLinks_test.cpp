// How a camera node judges its clients' formats, against a real session, with a client of the
// test's own: a capture stream that takes exactly the formats it is given (its EnumFormat params,
// in that order, or none). A client that takes one format the node offers is linked wherever that
// format stands among its own; one that says nothing of its formats gets the node's; one that
// takes none of them is told so; and a client of another camera node is that node's business.
#include <gtest/gtest.h>

#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/pipewire/PipeWireCameraTestSupport.h"
#include "platform/pipewire/PipeWireLinksByHand.h"
#include "platform/pipewire/PipeWireTestSupport.h"
#include "platform/pipewire/PipeWireVideoSource.h"

namespace orvella::pipewire {
namespace {

using namespace std::chrono_literals;
using testing::waitFor;

struct ClientFormat {
  spa_video_format format;
  std::uint32_t width, height;
};

// EnumFormat params for `formats`, built into `bytes`.
std::vector<const spa_pod*> enumFormats(const std::vector<ClientFormat>& formats, std::uint8_t* bytes, std::size_t size) {
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(bytes, static_cast<std::uint32_t>(size));
  std::vector<const spa_pod*> params;
  for (const ClientFormat& f : formats) {
    spa_video_info_raw info{};
    info.format = f.format;
    info.size = SPA_RECTANGLE(f.width, f.height);
    info.framerate = SPA_FRACTION(30, 1);
    params.push_back(spa_format_video_raw_build(&builder, SPA_PARAM_EnumFormat, &info));
  }
  return params;
}

// The client, on a connection of its own as an application's would be. It counts the buffers it
// gets and keeps the error it is told. Held, the session manager leaves it alone (it is linked by
// hand).
class FormatClient {
 public:
  FormatClient(const std::string& target, const std::vector<ClientFormat>& formats, bool held = false) {
    std::string why;
    connection_ = PipeWireConnection::connect("Orvella test client", &why);
    EXPECT_TRUE(connection_) << why;
    if (!connection_) return;
    PipeWireConnection::Lock lock(*connection_);
    stream_ = pw_stream_new(connection_->core(), "orvella-format-client",
                            pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                              PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_TARGET_OBJECT, target.c_str(), nullptr));
    static const pw_stream_events events = [] {
      pw_stream_events e{};
      e.version = PW_VERSION_STREAM_EVENTS;
      e.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char* error) {
        auto* self = static_cast<FormatClient*>(data);
        if (state != PW_STREAM_STATE_ERROR) return;
        std::lock_guard guard(self->mutex_);
        self->error_ = error ? error : "(no reason)";
      };
      e.process = [](void* data) {
        auto* self = static_cast<FormatClient*>(data);
        if (pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream_)) {
          self->buffers_.fetch_add(1);
          pw_stream_queue_buffer(self->stream_, buffer);
        }
      };
      return e;
    }();
    pw_stream_add_listener(stream_, &listener_, &events, this);
    alignas(8) std::uint8_t bytes[2048];
    auto params = enumFormats(formats, bytes, sizeof bytes);
    const auto flags = held ? PW_STREAM_FLAG_MAP_BUFFERS : PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS;
    pw_stream_connect(stream_, PW_DIRECTION_INPUT, PW_ID_ANY, static_cast<pw_stream_flags>(flags), params.data(),
                      static_cast<std::uint32_t>(params.size()));
  }
  ~FormatClient() {
    if (!connection_) return;
    PipeWireConnection::Lock lock(*connection_);
    spa_hook_remove(&listener_);
    pw_stream_destroy(stream_);
  }
  FormatClient(const FormatClient&) = delete;
  FormatClient& operator=(const FormatClient&) = delete;

  int buffers() const { return buffers_.load(); }
  std::uint32_t nodeID() const {
    PipeWireConnection::Lock lock(*connection_);
    return pw_stream_get_node_id(stream_);
  }
  // Says it takes these formats from now on (a new enumeration of its EnumFormat params).
  void takeFormats(const std::vector<ClientFormat>& formats) {
    alignas(8) std::uint8_t bytes[2048];
    auto params = enumFormats(formats, bytes, sizeof bytes);
    PipeWireConnection::Lock lock(*connection_);
    pw_stream_update_params(stream_, params.data(), static_cast<std::uint32_t>(params.size()));
  }
  std::string error() const {
    std::lock_guard guard(mutex_);
    return error_;
  }

 private:
  std::shared_ptr<PipeWireConnection> connection_;
  pw_stream* stream_ = nullptr;
  spa_hook listener_{};
  std::atomic<int> buffers_{0};
  mutable std::mutex mutex_;
  std::string error_;
};

// A camera node (640x480 and below, NV12, I420 or YUY2 at 30 or 15 fps) that sends grey frames at
// 30 Hz while it lives.
class Camera {
 public:
  Camera(std::shared_ptr<PipeWireConnection> connection, const std::string& name, const std::string& description, int width,
         int height) {
    std::string error;
    source_ = PipeWireVideoSource::make(std::move(connection), {name, description, width, height},
                                        rt::DispatchQueue("test.watched." + name), [](bool) {}, &error);
    EXPECT_TRUE(source_) << error;
    if (!source_) return;
    sender_ = std::thread([this, width, height] {
      auto pool = PixelBufferPool::create(PixelFormat::yuv420BiPlanarVideoRange, width, height);
      const auto start = std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
      for (std::uint64_t i = 0; !stop_.load(); ++i) {
        auto frame = pool->createPixelBuffer();
        std::memset(frame->baseAddress(0), 100, frame->bytesPerRow(0) * std::size_t(frame->planeHeight(0)));
        std::memset(frame->baseAddress(1), 128, frame->bytesPerRow(1) * std::size_t(frame->planeHeight(1)));
        source_->send(frame, start + i * 1'000'000'000 / 30);
        std::this_thread::sleep_for(33ms);
      }
    });
  }
  ~Camera() {
    stop_ = true;
    if (sender_.joinable()) sender_.join();
  }
  PipeWireVideoSource& source() { return *source_; }
  explicit operator bool() const { return source_ != nullptr; }

 private:
  std::unique_ptr<PipeWireVideoSource> source_;
  std::atomic<bool> stop_{false};
  std::thread sender_;
};

class PipeWireNodeLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ORVELLA_REQUIRE_PIPEWIRE();
    std::string error;
    connection_ = PipeWireConnection::connect("Orvella test", &error);
    ASSERT_TRUE(connection_) << error;
    camera_ = std::make_unique<Camera>(connection_, "orvella-test-camera", "Orvella Test Camera", 640, 480);
    ASSERT_TRUE(*camera_);
    ASSERT_TRUE(takenIn("orvella-test-camera", *camera_));
  }
  // The session manager links a client to a node only once it has taken the node in, which at
  // load comes well after the node is in the registry (before, a client asking for it is told
  // "no node available"): clients that say no format are tried until one has frames.
  ::testing::AssertionResult takenIn(const std::string& name, Camera& camera) {
    std::string told;
    const bool linked = waitFor(
        [&] {
          FormatClient probe(name, {});
          waitFor([&] { return probe.buffers() >= 1 || !probe.error().empty(); }, 5s);
          told = probe.error();
          return probe.buffers() >= 1;
        },
        30s);
    if (!linked) return ::testing::AssertionFailure() << name << " never linked a client: " << told;
    if (!waitFor([&] { return clientGone() && !camera.source().watched(); }, 10s)) {
      return ::testing::AssertionFailure() << "the first client of " << name << " stayed";
    }
    return ::testing::AssertionSuccess();
  }
  bool clientGone() {
    return testing::run({"pw-cli", "ls", "Node"}).output.find("Orvella test client") == std::string::npos;
  }

  std::shared_ptr<PipeWireConnection> connection_;
  std::unique_ptr<Camera> camera_;
};

// The node takes the client's formats as a whole: one it offers is enough, first or last among
// the client's; none it offers (or none said at all, where PipeWire gives the client the node's
// own) decide the rest.
TEST_F(PipeWireNodeLinksTest, AClientIsLinkedWhenOneOfItsFormatsIsOffered) {
  struct Case {
    const char* name;
    std::vector<ClientFormat> formats;
    bool linked;
  } cases[] = {
      {"the offered format last", {{SPA_VIDEO_FORMAT_RGB, 640, 480}, {SPA_VIDEO_FORMAT_NV12, 640, 480}}, true},
      {"the offered format first", {{SPA_VIDEO_FORMAT_NV12, 320, 240}, {SPA_VIDEO_FORMAT_RGB, 640, 480}}, true},
      {"no format said", {}, true},
      {"none offered", {{SPA_VIDEO_FORMAT_RGB, 640, 480}, {SPA_VIDEO_FORMAT_NV12, 641, 479}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t refused = camera_->source().requestsRefused();
    {
      FormatClient client("orvella-test-camera", c.formats);
      if (c.linked) {
        EXPECT_TRUE(waitFor([&] { return client.buffers() >= 3; }, 10s)) << client.error();
        EXPECT_EQ(client.error(), "");
        EXPECT_EQ(camera_->source().requestsRefused(), refused);
      } else {
        // Told at once, with what the node offers (and again at each new link the session manager
        // makes while it stays). The reason is the node's own when it has the client's formats
        // before the session links it, PipeWire's failed negotiation when the link comes first.
        EXPECT_TRUE(waitFor([&] {
          return client.error().rfind("Orvella Test Camera offers NV12, I420 or YUY2 at 640x480, 320x240 or 160x120, 30 or 15 fps (", 0) == 0;
        }, 10s)) << client.error();
        EXPECT_GT(camera_->source().requestsRefused(), refused);
        EXPECT_EQ(client.buffers(), 0);
      }
    }
    ASSERT_TRUE(waitFor([&] { return clientGone() && !camera_->source().watched(); }, 10s));
  }
}

// A client of another camera node, asking for what only that node offers, is left to that node:
// this node neither tells it anything nor counts it.
TEST_F(PipeWireNodeLinksTest, AClientOfAnotherNodeIsLeftAlone) {
  Camera other(connection_, "orvella-other-camera", "Orvella Other Camera", 1280, 720);
  ASSERT_TRUE(other);
  ASSERT_TRUE(takenIn("orvella-other-camera", other));
  FormatClient client("orvella-other-camera", {{SPA_VIDEO_FORMAT_NV12, 1280, 720}});
  EXPECT_TRUE(waitFor([&] { return client.buffers() >= 3; }, 10s)) << client.error();
  EXPECT_EQ(client.error(), "");
  EXPECT_EQ(camera_->source().requestsRefused(), 0u);
  EXPECT_EQ(other.source().requestsRefused(), 0u);
}

// A client that says what it takes, then says it again (a new enumeration of its EnumFormat
// params), is judged by what it said last: linked after it took back the only format the node
// offers, it is told at once that none is in common (before PipeWire tries the link, which would
// fail with a reason of its own).
TEST_F(PipeWireNodeLinksTest, AClientIsJudgedByTheFormatsItSaidLast) {
  FormatClient client("orvella-test-camera", {{SPA_VIDEO_FORMAT_NV12, 640, 480}}, true);
  std::uint32_t input = 0;
  ASSERT_TRUE(waitFor([&] { return client.nodeID() != SPA_ID_INVALID && (input = testing::portOfNode(client.nodeID(), "in")) != 0; },
                      10s));
  client.takeFormats({{SPA_VIDEO_FORMAT_RGB, 640, 480}});
  // The session has its new formats, and so has the node's follower once its connection caught up.
  ASSERT_TRUE(waitFor([&] {
    const std::string params = testing::run({"pw-cli", "enum-params", std::to_string(input), "EnumFormat"}).output;
    return params.find("VideoFormat:RGB") != std::string::npos && params.find("VideoFormat:NV12") == std::string::npos;
  }, 10s));
  ASSERT_TRUE(connection_->roundTrip());
  pw_proxy* link = testing::linkByHand(*connection_, testing::portOfNode(camera_->source().nodeID(), "out"), input);
  ASSERT_TRUE(link);
  EXPECT_TRUE(waitFor([&] { return !client.error().empty(); }, 10s));
  EXPECT_NE(client.error().find("(no format in common)"), std::string::npos) << client.error();
  PipeWireConnection::Lock lock(*connection_);
  pw_proxy_destroy(link);
}

}  // namespace
}  // namespace orvella::pipewire
