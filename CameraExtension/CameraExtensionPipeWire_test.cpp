// The camera extension's process in a real PipeWire session, watched by GStreamer's pipewiresrc
// for a second at a time: it receives frames at the active size, the dark placeholder while the
// main program sends nothing and the main program's frames while it sends (through the sink
// connection over the media I/O socket); the camera runs somewhere exactly while PipeWire reads it.
// Every client negotiates: one that states no format gets the first one, a V4L2 application
// (through PipeWire's V4L2 emulation) the size it asks for, and a second watcher asking for another
// format than the one being watched is told why it cannot have it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>

#include "app/shell/DebugLog.h"
#include "app/video/VirtualCameraSinkConnection.h"
#include "platform/mediaio/MediaIOSocketConnector.h"
#include "platform/mediaio/RuntimeFolder.h"
#include "platform/pipewire/PipeWireCameraTestSupport.h"
#include "platform/pipewire/PipeWireTestSupport.h"

namespace orvella {
namespace {

using namespace std::chrono_literals;
using pipewire::testing::Process;
using pipewire::testing::waitFor;

// The camera itself is in the session: a node of its UID of class "Video/Source" (the first of its
// nodes for applications that state no format, of the same name, is there a moment before it).
bool cameraPublished() {
  std::istringstream lines(pipewire::testing::run({"pw-cli", "ls", "Node"}).output);
  bool named = false, camera = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("type PipeWire:Interface:Node") != std::string::npos) {
      if (named && camera) return true;
      named = camera = false;
    }
    named = named || line.find("node.name = \"OrvellaCameraDevice_UID\"") != std::string::npos;
    camera = camera || line.find("media.class = \"Video/Source\"") != std::string::npos;
  }
  return named && camera;
}
namespace fs = std::filesystem;

struct Frames {
  int width = 0, height = 0;
  std::string bytes;
  std::size_t count() const { return bytes.size() / frameBytes(); }
  std::size_t frameBytes() const { return std::size_t(width) * height * 3 / 2; }
  std::uint8_t luma(std::size_t frame, int x, int y) const {
    return std::uint8_t(bytes[frame * frameBytes() + std::size_t(y) * width + x]);
  }
  std::uint8_t chroma(std::size_t frame, int x, int y) const {
    return std::uint8_t(bytes[frame * frameBytes() + std::size_t(width) * height + std::size_t(y) * width + x]);
  }
};

// Starts watching "Orvella Camera" with GStreamer: `count` NV12 frames written raw to a file.
std::unique_ptr<Process> watch(const fs::path& file, int count) {
  return std::make_unique<Process>(
      std::vector<std::string>{"gst-launch-1.0", "-q", "pipewiresrc", "target-object=OrvellaCameraDevice_UID",
                               "num-buffers=" + std::to_string(count), "!", "video/x-raw,format=NV12", "!", "filesink",
                               "location=" + file.string()},
      20s);
}

Frames framesOf(const fs::path& file, int width, int height) {
  return Frames{width, height, pipewire::testing::fileText(file)};
}

// The size the camera node offers first ("1920x1080"), as its clients see it; empty when none.
std::string offeredSize() {
  const auto params = pipewire::testing::run({"pw-cli", "enum-params", "OrvellaCameraDevice_UID", "EnumFormat"}).output;
  const auto at = params.find("Rectangle ");
  if (at == std::string::npos) return "";
  const auto end = params.find('\n', at);
  return params.substr(at + 10, end == std::string::npos ? std::string::npos : end - at - 10);
}

// The main program sending frames of one luma and chroma (1280 × 720 unless told), 30 a second,
// until stopped.
std::jthread sendFrames(VirtualCameraSinkConnection& sink, std::uint8_t luma, std::uint8_t chroma, int width = 1280,
                        int height = 720) {
  return std::jthread([&sink, luma, chroma, width, height](std::stop_token stop) {
    auto pool = PixelBufferPool::create(PixelFormat::yuv420BiPlanarVideoRange, width, height);
    for (int i = 0; !stop.stop_requested(); ++i) {
      auto frame = pool->createPixelBuffer();
      std::memset(frame->baseAddress(0), luma, frame->bytesPerRow(0) * std::size_t(frame->planeHeight(0)));
      std::memset(frame->baseAddress(1), chroma, frame->bytesPerRow(1) * std::size_t(frame->planeHeight(1)));
      sink.send(frame, MediaTime::fromSeconds(i / 30.0));
      std::this_thread::sleep_for(33ms);
    }
  });
}

class CameraExtensionPipeWireTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ORVELLA_REQUIRE_PIPEWIRE();
    root_ = fs::temp_directory_path() / ("orvella-cam-pw-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    ASSERT_TRUE(RuntimeFolder::ensurePrivateFolder(root_));
    ASSERT_TRUE(RuntimeFolder::ensurePrivateFolder(root_ / "runtime"));
    ASSERT_EQ(::setenv(RuntimeFolder::kOverrideVariable, (root_ / "runtime").c_str(), 1), 0);  // the extension's too
    DebugLog::setPathForTesting((root_ / "debug.log").string());
    extension_ = std::make_unique<Process>(std::vector<std::string>{ORVELLA_CAMERA_EXTENSION_EXECUTABLE}, 120s, false,
                                           root_ / "extension.log");
    ASSERT_TRUE(waitFor(cameraPublished, 10s)) << "the extension published no PipeWire camera";
    system_ = MediaIOSystem::create(std::make_shared<MediaIOSocketConnector>(root_ / "runtime" / "orvella-mediaio"));
    sink_ = std::make_unique<VirtualCameraSinkConnection>(system_);
    ASSERT_TRUE(waitFor([&] { return sink_->findDevice().has_value(); }, 10s));
  }
  void TearDown() override {
    sink_.reset();
    if (system_) system_->disconnectAll();
    if (extension_) {
      extension_->signal(SIGTERM);
      extension_->wait();
      EXPECT_TRUE(waitFor([] {
        return pipewire::testing::run({"pw-cli", "ls", "Node"}).output.find("OrvellaCameraDevice_UID") == std::string::npos;
      })) << "the camera node goes with the extension";
    }
    if (HasFailure()) std::printf("%s", pipewire::testing::fileText(root_ / "extension.log").c_str());
    ::unsetenv(RuntimeFolder::kOverrideVariable);
    fs::remove_all(root_);
  }

  fs::path root_;
  std::unique_ptr<Process> extension_;
  std::shared_ptr<MediaIOSystem> system_;
  std::unique_ptr<VirtualCameraSinkConnection> sink_;
};

TEST_F(CameraExtensionPipeWireTest, AWatcherSeesThePlaceholderThenTheProgramsFramesAtTheActiveSize) {
  // Nobody sends: the dark placeholder at the active size (1920 × 1080 at start), 30 a second.
  EXPECT_EQ(sink_->cameraDeviceIsRunningSomewhere(), false);
  const fs::path file = root_ / "camera.nv12";
  auto gst = watch(file, 30);
  EXPECT_TRUE(waitFor([&] { return sink_->cameraDeviceIsRunningSomewhere() == true; }, 10s))
      << "the camera runs somewhere while PipeWire reads it";
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(gst->wait(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_TRUE(waitFor([&] { return sink_->cameraDeviceIsRunningSomewhere() == false; }, 5s));
  const Frames placeholder = framesOf(file, 1920, 1080);
  ASSERT_EQ(placeholder.bytes.size(), 30 * placeholder.frameBytes()) << "30 frames of 1920 x 1080";
  for (std::size_t f = 0; f < placeholder.count(); ++f) {
    EXPECT_EQ(placeholder.luma(f, 10, 10), 40) << "frame " << f;
    EXPECT_EQ(placeholder.luma(f, 1900, 1060), 40) << "frame " << f;
    EXPECT_EQ(placeholder.chroma(f, 500, 300), 128) << "frame " << f;
  }

  // The main program sends 1280 × 720 frames (another of the table's sizes): a watcher that comes
  // once they flow gets them, at their size from its first frame on.
  auto sender = std::make_unique<std::jthread>(sendFrames(*sink_, 150, 90));
  ASSERT_TRUE(waitFor([] { return offeredSize() == "1280x720"; }, 10s)) << "offered: " << offeredSize();
  gst = watch(file, 30);
  ASSERT_EQ(gst->wait(), 0);
  sender.reset();
  const Frames program = framesOf(file, 1280, 720);
  ASSERT_EQ(program.bytes.size(), 30 * program.frameBytes()) << "30 frames of 1280 x 720";
  for (std::size_t f = 0; f < program.count(); ++f) {
    EXPECT_EQ(program.luma(f, 640, 360), 150) << "frame " << f;
    EXPECT_EQ(program.chroma(f, 640, 180), 90) << "frame " << f;
  }

  // A second after the last frame the placeholder is back, at the size that stayed active (nothing
  // else comes to a new watcher meanwhile).
  gst = watch(file, 5);
  ASSERT_EQ(gst->wait(), 0);
  const Frames after = framesOf(file, 1280, 720);
  ASSERT_EQ(after.bytes.size(), 5 * after.frameBytes());
  EXPECT_EQ(after.luma(4, 10, 10), 40);
}

// The usual call: an application opens Orvella Camera, sees the placeholder, and Orvella starts
// sending (here 1280 × 720 while the placeholder had 1920 × 1080). The watcher keeps the size it
// started with and sees Orvella's frames scaled into it.
TEST_F(CameraExtensionPipeWireTest, AWatcherOfThePlaceholderSeesTheProgramsFramesThatComeAtAnotherSize) {
  const fs::path file = root_ / "camera.nv12";
  auto gst = watch(file, 45);
  ASSERT_TRUE(waitFor([&] { return sink_->cameraDeviceIsRunningSomewhere() == true; }, 10s));
  ASSERT_TRUE(waitFor([&] { return fs::exists(file) && fs::file_size(file) >= 1920u * 1080 * 3 / 2; }, 10s))
      << "the watcher has its first placeholder frame";
  std::jthread sender = sendFrames(*sink_, 150, 90);
  ASSERT_EQ(gst->wait(), 0);
  sender.request_stop();
  sender.join();
  const Frames frames = framesOf(file, 1920, 1080);
  ASSERT_EQ(frames.bytes.size(), 45 * frames.frameBytes()) << "45 frames, all of 1920 x 1080";
  EXPECT_EQ(frames.luma(0, 10, 10), 40) << "the placeholder first";
  EXPECT_EQ(frames.luma(44, 10, 10), 150) << "then Orvella's frames";
  EXPECT_EQ(frames.luma(44, 1900, 1060), 150);
  EXPECT_EQ(frames.chroma(44, 960, 270), 90);
}

// Watchers asking for another format and size see the placeholder converted and fitted in.
TEST_F(CameraExtensionPipeWireTest, WatchersOfOtherFormatsAndSizesSeeThePlaceholderFittedIn) {
  using pipewire::testing::CameraPictures;
  const fs::path file = root_ / "camera.raw";
  struct Case {
    pipewire::testing::CameraRequest request;
    YCbCrPictureFormat format;
    bool bars;  // 16:9 in 4:3
  };
  const Case cases[] = {{{"YUY2", 640, 480}, YCbCrPictureFormat::yuy2, true},
                        {{"I420", 1280, 720}, YCbCrPictureFormat::i420, false},
                        {{"NV12", 320, 180, 15}, YCbCrPictureFormat::nv12, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.caps());
    auto gst = pipewire::testing::watchCamera("OrvellaCameraDevice_UID", c.request, 5, file);
    ASSERT_EQ(gst->wait(), 0);
    const CameraPictures pictures(c.format, c.request.width, c.request.height, file);
    ASSERT_EQ(pictures.count(), 5u);
    ASSERT_TRUE(pictures.whole());
    const int y = c.request.height / 2, x = c.request.width / 16;  // left of the word
    EXPECT_EQ(pictures.luma(4, x, y), 40);
    EXPECT_EQ(pictures.chroma(4, 0, x, y), 128);
    EXPECT_EQ(pictures.luma(4, x, 1), c.bars ? 16 : 40);
  }
}

// V4L2 applications through PipeWire's V4L2 emulation, one right after the other: the first leaves
// holding the buffers it had taken, the next still gets its frames.
TEST_F(CameraExtensionPipeWireTest, AV4L2ApplicationRightAfterAnotherGetsItsFrames) {
  const fs::path file = root_ / "camera.raw";
  for (int application = 0; application < 3; ++application) {
    SCOPED_TRACE(::testing::Message() << "application " << application);
    fs::remove(file);
    std::vector<std::string> command{"pw-v4l2", "ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "v4l2"};
    if (application > 0) command.insert(command.end(), {"-input_format", "yuyv422"});
    command.insert(command.end(), {"-i", "/dev/video0", "-frames:v", "5", "-f", "rawvideo", "-y", file.string()});
    const auto ffmpeg = pipewire::testing::run(command, 20s);
    EXPECT_EQ(ffmpeg.status, 0) << ffmpeg.output;
    EXPECT_GT(fs::exists(file) ? fs::file_size(file) : 0, 0u) << "no frames";
  }
}

// A client that states no format (pipewiresrc without caps) gets the node's first one: NV12 at the
// active size, the placeholder while nothing is sent and the main program's frames, at their size,
// once they flow. The camera runs somewhere while it watches.
TEST_F(CameraExtensionPipeWireTest, AWatcherThatStatesNoFormatGetsTheFirstOne) {
  const fs::path file = root_ / "camera.raw";
  auto anyFormat = [&](int count) {
    return std::make_unique<Process>(std::vector<std::string>{"gst-launch-1.0", "-q", "pipewiresrc",
                                                              "target-object=OrvellaCameraDevice_UID",
                                                              "num-buffers=" + std::to_string(count), "!", "filesink",
                                                              "location=" + file.string()},
                                     20s);
  };
  auto gst = anyFormat(30);
  EXPECT_TRUE(waitFor([&] { return sink_->cameraDeviceIsRunningSomewhere() == true; }, 10s));
  ASSERT_EQ(gst->wait(), 0);
  const Frames placeholder = framesOf(file, 1920, 1080);
  ASSERT_EQ(placeholder.bytes.size(), 30 * placeholder.frameBytes()) << "30 NV12 frames of 1920 x 1080";
  EXPECT_EQ(placeholder.luma(29, 10, 10), 40);
  EXPECT_EQ(placeholder.chroma(29, 500, 300), 128);

  std::jthread sender = sendFrames(*sink_, 150, 90);
  ASSERT_TRUE(waitFor([] { return offeredSize() == "1280x720"; }, 10s)) << "offered: " << offeredSize();
  gst = anyFormat(5);
  ASSERT_EQ(gst->wait(), 0);
  const Frames program = framesOf(file, 1280, 720);
  ASSERT_EQ(program.bytes.size(), 5 * program.frameBytes()) << "5 NV12 frames of 1280 x 720";
  EXPECT_EQ(program.luma(4, 640, 360), 150);
  EXPECT_EQ(program.chroma(4, 640, 180), 90);
  const std::string nodes = pipewire::testing::run({"pw-cli", "ls", "Node"}).output;
  const auto cameras = [&] {
    std::size_t n = 0;
    for (auto at = nodes.find("\"Video/Source\""); at != std::string::npos; at = nodes.find("\"Video/Source\"", at + 1)) ++n;
    return n;
  }();
  EXPECT_EQ(cameras, 1u) << "the node for clients without a format is no camera\n" << nodes;
}

// Two clients that state no format, the second three seconds after the first (the second was
// refused with "negotiation failed" and then waited for ever): the second gets its 30 frames of the
// placeholder in NV12 at the active size while the first goes on watching.
TEST_F(CameraExtensionPipeWireTest, ASecondWatcherThatStatesNoFormatWatchesBesideTheFirst) {
  auto anyFormat = [&](const fs::path& file, int count) {
    std::vector<std::string> argv{"gst-launch-1.0", "pipewiresrc", "target-object=OrvellaCameraDevice_UID"};
    if (count > 0) argv.push_back("num-buffers=" + std::to_string(count));
    argv.insert(argv.end(), {"!", "filesink", "location=" + file.string()});
    return std::make_unique<Process>(argv, 60s, false, root_ / (file.filename().string() + ".log"));
  };
  const fs::path first = root_ / "first.nv12", second = root_ / "second.nv12";
  auto watching = anyFormat(first, 0);
  ASSERT_TRUE(waitFor([&] { return fs::exists(first) && fs::file_size(first) >= 1920u * 1080 * 3 / 2; }, 20s))
      << pipewire::testing::fileText(root_ / "first.nv12.log");
  std::this_thread::sleep_for(3s);
  auto other = anyFormat(second, 30);
  EXPECT_TRUE(waitFor([&] { return !other->running(); }, 30s)) << "still waiting\n"
                                                               << pipewire::testing::fileText(root_ / "second.nv12.log");
  EXPECT_EQ(other->wait(), 0) << pipewire::testing::fileText(root_ / "second.nv12.log");
  const Frames frames = framesOf(second, 1920, 1080);
  ASSERT_EQ(frames.bytes.size(), 30 * frames.frameBytes()) << "30 NV12 frames of 1920 x 1080";
  EXPECT_EQ(frames.luma(29, 10, 10), 40);
  EXPECT_EQ(frames.chroma(29, 500, 300), 128);
  const auto before = fs::file_size(first);
  EXPECT_TRUE(waitFor([&] { return fs::file_size(first) >= before + 5u * 1920 * 1080 * 3 / 2; }, 10s))
      << "the first watcher goes on getting frames";
  EXPECT_TRUE(watching->running()) << pipewire::testing::fileText(root_ / "first.nv12.log");
  watching->interrupt();
  watching->wait();
}

// V4L2 applications through PipeWire's V4L2 emulation get the size and rate they ask for while the
// main program sends 1920 × 1080 (FFmpeg's own pixel format, written out as grey: one byte a
// pixel), or the active size when they ask for none.
TEST_F(CameraExtensionPipeWireTest, AV4L2ApplicationGetsTheSizeItAsksFor) {
  std::jthread sender = sendFrames(*sink_, 150, 90, 1920, 1080);
  ASSERT_TRUE(waitFor([] { return offeredSize() == "1920x1080"; }, 10s));
  struct Case {
    std::vector<std::string> request;
    int width, height;
  };
  const Case cases[] = {{{"-video_size", "640x480", "-framerate", "15"}, 640, 480},
                        {{"-video_size", "1280x720"}, 1280, 720},
                        {{}, 1920, 1080}};
  const fs::path file = root_ / "camera.gray";
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
    std::vector<std::string> command{"pw-v4l2", "ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "v4l2"};
    command.insert(command.end(), c.request.begin(), c.request.end());
    command.insert(command.end(), {"-i", "/dev/video0", "-frames:v", "5", "-f", "rawvideo", "-pix_fmt", "gray", "-y",
                                   file.string()});
    ASSERT_TRUE(waitFor([&] { return sink_->cameraDeviceIsRunningSomewhere() == false; }, 10s));
    const auto ffmpeg = pipewire::testing::run(command, 20s);
    ASSERT_EQ(ffmpeg.status, 0) << ffmpeg.output;
    const std::string bytes = pipewire::testing::fileText(file);
    ASSERT_EQ(bytes.size(), 5u * c.width * c.height) << "5 frames of " << c.width << " x " << c.height;
    // The program's luma 150, stretched by FFmpeg's grey to full range: 156 (the placeholder: 28).
    EXPECT_NEAR(std::uint8_t(bytes[4u * c.width * c.height + std::size_t(c.height / 2) * c.width + c.width / 2]), 156, 3);
  }
}

// While one watcher has NV12 at 1920 × 1080, a second asking for YUY2 fails at once with the reason
// (the format being watched), and one asking for NV12 at any rate gets it beside the first.
// PipeWire 0.3.65 sometimes links a client before it has published what it takes and hands it the
// format being watched; GStreamer then fails on that format by itself, before the reason reaches
// it. So each attempt must fail at once, and the reason must reach the client in one of up to ten
// attempts (before the reason was sent, it reached none).
TEST_F(CameraExtensionPipeWireTest, ASecondWatcherAskingForAnotherFormatIsToldWhy) {
  const fs::path first = root_ / "first.nv12";
  auto watching = watch(first, 900);
  ASSERT_TRUE(waitFor([&] { return sink_->cameraDeviceIsRunningSomewhere() == true; }, 10s));
  const fs::path log = root_ / "second.log";
  const std::string reason =
      "Orvella Camera is being watched in NV12 at 1920x1080, 30 fps; a second watcher gets that format or none";
  bool told = false;
  for (int attempt = 0; attempt < 10 && !told; ++attempt) {
    SCOPED_TRACE(::testing::Message() << "attempt " << attempt);
    fs::remove(log);
    auto other = pipewire::testing::watchCamera("OrvellaCameraDevice_UID", {"YUY2", 640, 480}, 5, "/dev/null", log);
    ASSERT_TRUE(waitFor([&] { return !other->running(); }, 10s)) << "still waiting\n" << pipewire::testing::fileText(log);
    EXPECT_NE(other->wait(), 0);
    told = pipewire::testing::fileText(log).find(reason) != std::string::npos;
  }
  EXPECT_TRUE(told) << pipewire::testing::fileText(log);

  const fs::path second = root_ / "second.nv12";
  auto same = pipewire::testing::watchCamera("OrvellaCameraDevice_UID", {"NV12"}, 5, second);
  EXPECT_EQ(same->wait(), 0);
  EXPECT_EQ(framesOf(second, 1920, 1080).bytes.size(), 5u * 1920 * 1080 * 3 / 2);
  EXPECT_TRUE(watching->running()) << "the first watcher is still watching";
  watching->interrupt();
  watching->wait();
}

// An extension that started while no PipeWire session answered publishes its camera as soon as
// one does, and again after the session dropped it, without being started again.
TEST(CameraExtensionPipeWireLateSessionTest, TheCameraJoinsASessionThatAnswersLater) {
  ORVELLA_REQUIRE_PIPEWIRE();
  const char* runtime = std::getenv("PIPEWIRE_RUNTIME_DIR");
  if (!runtime || !*runtime) runtime = std::getenv("XDG_RUNTIME_DIR");
  const fs::path socket = fs::path(runtime) / "pipewire-0";
  const fs::path root = fs::temp_directory_path() / ("orvella-cam-late-" + std::to_string(::getpid()));
  fs::remove_all(root);
  ASSERT_TRUE(RuntimeFolder::ensurePrivateFolder(root));
  ASSERT_TRUE(RuntimeFolder::ensurePrivateFolder(root / "runtime"));
  ASSERT_TRUE(RuntimeFolder::ensurePrivateFolder(root / "pipewire"));  // no session's socket in it yet
  const std::string savedRuntime = std::getenv("PIPEWIRE_RUNTIME_DIR") ? std::getenv("PIPEWIRE_RUNTIME_DIR") : "";
  const bool hadRuntime = std::getenv("PIPEWIRE_RUNTIME_DIR") != nullptr;
  ASSERT_EQ(::setenv(RuntimeFolder::kOverrideVariable, (root / "runtime").c_str(), 1), 0);
  ASSERT_EQ(::setenv("PIPEWIRE_RUNTIME_DIR", (root / "pipewire").c_str(), 1), 0);
  const fs::path log = root / "extension.log";
  auto extension = std::make_unique<Process>(std::vector<std::string>{ORVELLA_CAMERA_EXTENSION_EXECUTABLE}, 60s, false, log);
  if (hadRuntime) {
    ::setenv("PIPEWIRE_RUNTIME_DIR", savedRuntime.c_str(), 1);
  } else {
    ::unsetenv("PIPEWIRE_RUNTIME_DIR");
  }
  const auto published = [] {
    return pipewire::testing::run({"pw-cli", "ls", "Node"}).output.find("\"OrvellaCameraDevice_UID\"") != std::string::npos;
  };
  EXPECT_TRUE(waitFor([&] { return pipewire::testing::fileText(log).find("is not in PipeWire") != std::string::npos; }, 10s))
      << pipewire::testing::fileText(log);
  EXPECT_FALSE(published());

  // The session's socket appears where the extension looks for it.
  fs::create_symlink(socket, root / "pipewire" / "pipewire-0");
  EXPECT_TRUE(waitFor(cameraPublished, 10s)) << "the extension published no PipeWire camera once the session answered\n"
                                       << pipewire::testing::fileText(log);
  const fs::path file = root / "camera.nv12";
  auto gst = watch(file, 5);
  EXPECT_EQ(gst->wait(), 0);
  EXPECT_EQ(framesOf(file, 1920, 1080).bytes.size(), 5u * 1920 * 1080 * 3 / 2) << "the placeholder, watched";

  // The session drops the extension's connection, as a restart of PipeWire does: the camera goes,
  // and comes back on a new connection.
  const auto clients = pipewire::testing::clientsWith("application.name", "Orvella Camera");
  ASSERT_EQ(clients.size(), 1u);
  ASSERT_EQ(pipewire::testing::run({"pw-cli", "destroy", clients.front().id}).status, 0);
  EXPECT_TRUE(waitFor([&] {
    const auto now = pipewire::testing::clientsWith("application.name", "Orvella Camera");
    return now.size() == 1 && now.front().serial != clients.front().serial;
  }, 10s)) << "no new connection\n" << pipewire::testing::fileText(log);
  // Its own node (Video/Source), not the first of its name: the nodes for applications that state
  // no format come first, each on a connection of its own, and a watcher started before the
  // camera's node waited until its limit.
  EXPECT_TRUE(waitFor(cameraPublished, 10s)) << "the camera came not back";
  gst = watch(file, 5);
  EXPECT_EQ(gst->wait(), 0);
  EXPECT_EQ(framesOf(file, 1920, 1080).bytes.size(), 5u * 1920 * 1080 * 3 / 2) << "watched again";

  extension->signal(SIGTERM);
  extension->wait();
  EXPECT_TRUE(waitFor([&] { return !published(); }));
  ::unsetenv(RuntimeFolder::kOverrideVariable);
  fs::remove_all(root);
}

}  // namespace
}  // namespace orvella
