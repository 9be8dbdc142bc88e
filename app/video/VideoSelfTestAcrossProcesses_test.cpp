// The video self-test end to end: the camera extension runs as its own process (activated and
// kept running by the system-extension host), the camera manager captures the simulated camera
// and sends to it, and the self-test reads "Orvella Camera" back as an ordinary capture client,
// measures it and records the movie. The program's side runs on the virtual clock, stepped in
// small slices with short real pauses so that the extension's frames come back in between.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include <opencv2/core/utility.hpp>

#include "app/shell/DebugLogCapture.h"
#include "app/video/CameraExtensionProcess.h"
#include "app/video/CameraManager.h"
#include "app/video/VideoPipeline.h"
#include "app/video/VirtualCameraManager.h"
#include "platform/mediaio/MediaIOSocketConnector.h"
#include "platform/runtime/DeterministicLoop.h"
#include "platform/segmentation/FakePersonSegmenter.h"
#include "platform/videocapture/MediaIOCaptureProvider.h"
#include "platform/videocapture/SimulatedCameras.h"
#include "platform/videocapture/VideoCaptureAuthorization.h"

namespace orvella {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The frame path's row bands run on the capture thread itself, so the sanitiser sees every access
// (the shared pool's threads are not instrumented).
const bool kSingleWorker = [] {
  cv::setNumThreads(1);
  return true;
}();

std::vector<std::string> selfTestLines(const testing::DebugLogCapture& log) {
  std::vector<std::string> lines;
  for (auto& l : log.lines()) {
    if (l.rfind("videotest", 0) == 0) lines.push_back(l);
  }
  return lines;
}

TEST(VideoSelfTestAcrossProcesses, ReadsTheProgramsFramesBackFromTheExtensionAndRecordsAPlayableMovie) {
  testing::DebugLogCapture log("videotest-proc-log");
  testing::CameraExtensionProcess extension("videotest-proc");
  ASSERT_EQ(extension.activate(), "");
  const fs::path root = extension.root();
  auto host = extension.host();
  auto media = MediaIOSystem::create(std::make_shared<MediaIOSocketConnector>(extension.mediaioFolder()));
  ASSERT_TRUE(testing::CameraExtensionProcess::waitFor([&] { return media->devices().size() == 2; }, 10s))
      << "the extension never published its devices";

  {
    rt::DeterministicLoop loop;
    VideoCaptureAuthorization::setSimulatedStatus(VideoCaptureAuthorizationStatus::authorized);
    auto cameras = std::make_shared<SimulatedCameras>();
    SimulatedCamera::Config small;
    small.sizes = {{640, 360}};
    small.frameRate = 10;
    cameras->plugWebcam({}, small);
    auto capture = VideoCaptureSystem::create();
    capture->addProvider(cameras);
    capture->addProvider(std::make_shared<MediaIOCaptureProvider>(media));
    MemoryDefaults defaults;

    CameraManager::Environment e;
    e.capture = capture;
    e.usb = cameras->usbHost();
    e.defaults = &defaults;
    e.makeVirtualCamera = [&] { return VirtualCameraManager::create({media, host, &defaults, true, 1}); };
    e.makePipeline = [] {
      return VideoPipeline::create(std::make_unique<FakePersonSegmenter>(16, 9, [](double, double) { return 0; }),
                                   std::nullopt);
    };
    e.videoSelfTest = true;
    e.selfTestMovie = root / "videotest.mov";
    auto manager = std::make_unique<CameraManager>(e);
    EXPECT_EQ(manager->cameras().size(), 1u) << "the extension's devices are not cameras to pick";

    // 10 ms of the program's time per real millisecond or so, until the movie is reported.
    for (int step = 0; step < 1800 && selfTestLines(log).size() < 7; ++step) {
      loop.advance(10ms);
      std::this_thread::sleep_for(1ms);
    }
    const auto lines = selfTestLines(log);
    ASSERT_EQ(lines.size(), 7u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "videotest: vcam status=installed sendEnabled=false");
    EXPECT_EQ(lines[1], "videotest: sinkConnected=true");
    EXPECT_EQ(lines[2], "videotest: capturing from Orvella Camera uid=OrvellaCameraDevice_UID");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(lines[3], m, std::regex(R"(frames=(\d+) meanLuma=([\d.]+) min=([\d.]+) max=([\d.]+))")))
        << lines[3];
    EXPECT_GT(std::stoi(m[1]), 10);
    EXPECT_GT(std::stod(m[2]), 60) << "the camera's scene, not the dark placeholder";
    EXPECT_LT(std::stod(m[3]), std::stod(m[4]));
    EXPECT_NE(lines[4].find("device formats=[\"'vide'/'420v' 1280x720, { 30 fps }\", \"'vide'/'420v' 1920x1080, { 30 fps "
                            "}\", \"'vide'/'420v' 3840x2160, { 30 fps }\"]"),
              std::string::npos)
        << lines[4];
    EXPECT_EQ(lines[5], "videotest MOVIE: connection enabled=true active=true ports=[\"vide/875704438\"]");
    ASSERT_TRUE(std::regex_match(lines[6], m, std::regex(R"(videotest MOVIE: duration=([\d.]+)s size=(\d+) bytes error=none .*)")))
        << lines[6];
    EXPECT_GT(std::stod(m[1]), 0);
    EXPECT_GT(std::stoull(m[2]), 0u);

    const std::string probe = "ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height "
                              "-of csv=p=0 '" + (root / "videotest.mov").string() + "'";
    std::string probed;
    if (FILE* pipe = ::popen(probe.c_str(), "r")) {
      char buffer[128];
      while (std::fgets(buffer, sizeof buffer, pipe)) probed += buffer;
      ::pclose(pipe);
    }
    EXPECT_EQ(probed, "h264,640,360\n") << "the program's frames, as the extension passed them on";

    manager.reset();
    loop.runUntilIdle();
  }
  media->disconnectAll();
}

}  // namespace
}  // namespace orvella
