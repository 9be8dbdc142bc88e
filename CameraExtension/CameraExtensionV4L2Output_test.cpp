// "Orvella Camera" as a V4L2 device, against a stand-in for v4l2loopback (no kernel module can be
// loaded on the test machines), on the deterministic loop: nothing but one log line without a
// device; with one, the placeholder at once, then the main program's frames (or the placeholder)
// while an application reads it, the camera in use exactly then; an old module's device counts as
// read while open; the active size taken while nobody reads, and on Debian 12's module once no
// application holds the device; the next run of the extension writing to a device an application
// still reads; a device that goes away and comes back.
#include "CameraExtension/CameraExtensionV4L2Output.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "CameraExtension/CameraExtensionTestRig.h"
#include "platform/v4l2output/FakeV4L2Loopback.h"

namespace orvella {
namespace {

using testing::CameraExtensionRig;
using testing::ExtensionClient;
using testing::FakeV4L2Loopback;
using testing::FakeV4L2OutputDevices;
using testing::makeFrame;

constexpr double kTick = CameraExtensionV4L2Output::kReaderPollSeconds;

// A YUYV picture as the device got it.
struct Picture {
  std::vector<std::uint8_t> bytes;
  int width;
  std::uint8_t luma(int x, int y) const { return bytes[std::size_t(y) * width * 2 + std::size_t(x) * 2]; }
  std::uint8_t cb(int x, int y) const { return bytes[std::size_t(y) * width * 2 + std::size_t(x / 2) * 4 + 1]; }
};

class CameraExtensionV4L2OutputTest : public ::testing::Test {
 protected:
  void start() {
    rig_.clearLog();
    output_ = CameraExtensionV4L2Output::start(rig_.extension->provider(), devices_);
    ASSERT_TRUE(output_);
    rig_.loop.runUntilIdle();
  }
  bool cameraInUse() {
    return observer_.system->integerProperty(observer_.camera, MediaIOProperty::deviceIsRunningSomewhere) == 1;
  }
  Picture last(const FakeV4L2Loopback& l) const { return Picture{l.lastPicture(), static_cast<int>(l.format.width)}; }
  std::size_t logLinesWith(const std::string& text) const {
    const auto lines = rig_.logLines();
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
  }
  void TearDown() override {
    output_.reset();
    rig_.loop.runUntilIdle();
  }

  CameraExtensionRig rig_;
  ExtensionClient observer_ = rig_.connect();
  std::shared_ptr<FakeV4L2OutputDevices> devices_ = std::make_shared<FakeV4L2OutputDevices>();
  std::unique_ptr<CameraExtensionV4L2Output> output_;
};

TEST_F(CameraExtensionV4L2OutputTest, WithoutADeviceNothingChangesButOneLogLine) {
  devices_->addOther("/dev/video0", "Integrated Camera");
  start();
  rig_.loop.advanceSeconds(10);
  EXPECT_FALSE(output_->devicePath());
  EXPECT_FALSE(cameraInUse());
  EXPECT_EQ(rig_.countLog("Orvella Camera has no V4L2 device: no v4l2loopback device labelled \"Orvella Camera\""), 1u);
  EXPECT_EQ(rig_.logLines().size(), 1u);
}

TEST_F(CameraExtensionV4L2OutputTest, TheDeviceGetsThePlaceholderAtOnceAndFramesWhileAnApplicationReadsIt) {
  auto device = devices_->add();
  start();
  ASSERT_EQ(output_->devicePath(), std::optional<std::string>("/dev/video7"));
  EXPECT_EQ(rig_.countLog("Orvella Camera is written to the V4L2 device /dev/video7 (YUYV 1920x1080)"), 1u);
  // The placeholder at once, so that applications list the device; nothing more while none reads.
  ASSERT_EQ(device->pictureCount(), 1u);
  EXPECT_EQ(last(*device).luma(10, 10), 40);
  EXPECT_EQ(last(*device).cb(10, 10), 128);
  rig_.loop.advanceSeconds(1);
  EXPECT_EQ(device->pictureCount(), 1u);
  EXPECT_FALSE(cameraInUse());

  // An application starts reading: the camera is in use, the placeholder comes 30 times a second.
  auto application = device->read();
  ASSERT_TRUE(application);
  rig_.loop.advanceSeconds(kTick);
  EXPECT_TRUE(output_->watching());
  EXPECT_TRUE(cameraInUse());
  const std::size_t before = device->pictureCount();
  rig_.loop.advanceSeconds(1);
  EXPECT_NEAR(double(device->pictureCount() - before), 30, 1);

  // The main program sends (720p): its frames, fitted into the device's 1080p.
  auto feeder = rig_.connect();
  ASSERT_EQ(feeder.startSink(), kMediaIONoError);
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(feeder.send(makeFrame(1280, 720, 150)), kMediaIONoError);
    rig_.loop.advanceSeconds(1.0 / 30);
  }
  EXPECT_EQ(last(*device).luma(960, 540), 150);
  EXPECT_EQ(last(*device).luma(10, 10), 150) << "the same shape: no bars";

  // The application stops: the camera is no longer in use; the device takes the active size (720p
  // since the program's frames came) with the placeholder, and nothing more is written.
  application.reset();
  rig_.loop.advanceSeconds(kTick);
  EXPECT_FALSE(output_->watching());
  EXPECT_FALSE(cameraInUse());
  EXPECT_EQ(device->format.width, 1280u);
  EXPECT_EQ(last(*device).luma(10, 10), 40);
  const std::size_t after = device->pictureCount();
  feeder.send(makeFrame(1280, 720, 150));
  rig_.loop.advanceSeconds(1);
  EXPECT_EQ(device->pictureCount(), after);
  EXPECT_EQ(rig_.countLog("V4L2 client watching"), 1u);
  EXPECT_EQ(rig_.countLog("V4L2 clients gone"), 1u);
}

TEST_F(CameraExtensionV4L2OutputTest, AnOldModulesDeviceCountsAsReadWhileItIsOpen) {
  auto device = devices_->add();
  device->reportsReaders = false;
  start();
  EXPECT_TRUE(output_->watching());
  EXPECT_TRUE(cameraInUse());
  EXPECT_EQ(rig_.countLog("Orvella Camera is written to the V4L2 device /dev/video7 (YUYV 1920x1080); its module does "
                          "not say when applications read it, so Orvella Camera counts as in use while the device is open"),
            1u);
  rig_.loop.advanceSeconds(1);
  EXPECT_GE(device->pictureCount(), 30u);
}

TEST_F(CameraExtensionV4L2OutputTest, TheActiveSizeIsTakenWhileNobodyReads) {
  auto device = devices_->add();
  start();
  auto feeder = rig_.connect();
  ASSERT_EQ(feeder.startSink(), kMediaIONoError);
  ASSERT_EQ(feeder.send(makeFrame(1280, 720, 150)), kMediaIONoError);  // the active size becomes 720p
  rig_.loop.advanceSeconds(2 * kTick);
  EXPECT_EQ(device->format.width, 1280u);
  EXPECT_EQ(device->format.height, 720u);
  EXPECT_EQ(device->opens, 2);
  EXPECT_EQ(last(*device).luma(10, 10), 40) << "the placeholder at the new size";

  // While an application reads, a new active size waits: the frames are fitted in.
  auto application = device->read();
  ASSERT_TRUE(application);
  rig_.loop.advanceSeconds(kTick);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(feeder.send(makeFrame(1920, 1080, 120)), kMediaIONoError);
    rig_.loop.advanceSeconds(1.0 / 30);
  }
  EXPECT_EQ(device->format.width, 1280u);
  EXPECT_EQ(device->opens, 2);
  EXPECT_EQ(last(*device).luma(640, 360), 120);
  application.reset();
  rig_.loop.advanceSeconds(2 * kTick);
  EXPECT_EQ(device->format.width, 1920u) << "taken once nobody reads";
  EXPECT_EQ(device->opens, 3);
}

TEST_F(CameraExtensionV4L2OutputTest, ADeviceThatGoesAwayIsWrittenToAgainWhenItComesBack) {
  auto device = devices_->add();
  device->reportsReaders = false;
  start();
  ASSERT_TRUE(cameraInUse());
  {
    std::lock_guard lock(device->mutex);
    device->present = false;
  }
  rig_.loop.advanceSeconds(kTick);
  EXPECT_FALSE(output_->devicePath());
  EXPECT_FALSE(cameraInUse());
  EXPECT_EQ(rig_.countLog("the V4L2 device /dev/video7 went away; Orvella Camera is written to it again when it comes back"), 1u);
  rig_.loop.advanceSeconds(5);
  EXPECT_EQ(rig_.countLog("Orvella Camera has no V4L2 device: no v4l2loopback device labelled \"Orvella Camera\""), 1u);
  {
    std::lock_guard lock(device->mutex);
    device->present = true;
  }
  rig_.loop.advanceSeconds(CameraExtensionV4L2Output::kLookAgainSeconds + kTick);
  EXPECT_EQ(output_->devicePath(), std::optional<std::string>("/dev/video7"));
  EXPECT_EQ(device->opens, 2);
  EXPECT_TRUE(cameraInUse());
}

TEST_F(CameraExtensionV4L2OutputTest, ADeviceAnotherProgramWritesIsLeftAlone) {
  auto device = devices_->add();
  v4l2_pix_format theirs{};
  theirs.width = 640, theirs.height = 480, theirs.pixelformat = V4L2_PIX_FMT_YUYV;
  auto other = device->write(theirs);
  ASSERT_TRUE(other);
  start();
  rig_.loop.advanceSeconds(5);
  EXPECT_FALSE(output_->devicePath());
  EXPECT_EQ(device->opens, 3) << "looked at when it starts and every 2 s";
  EXPECT_EQ(device->pictureCount(), 0u);
  EXPECT_EQ(rig_.countLog("Orvella Camera has no V4L2 device: /dev/video7 (\"Orvella Camera\") is written by another program"), 1u);
}

// The device opened again for a new size and refusing it (its module now takes neither of the
// writer's formats): the output is left without a device, the camera no longer in use, the reason
// logged once; it looks again every 2 s, and when the device takes a size again the output writes
// to it, its line logged again even at the size it had before. A later failure for the same reason
// is logged again too.
class CameraExtensionV4L2OutputReopenTest : public CameraExtensionV4L2OutputTest,
                                            public ::testing::WithParamInterface<bool> {};

TEST_P(CameraExtensionV4L2OutputReopenTest, AFailedReopenLeavesNoDeviceUntilItWorksAgain) {
  const bool reports = GetParam();
  auto device = devices_->add();
  device->reportsReaders = reports;
  start();
  ASSERT_EQ(output_->devicePath(), std::optional<std::string>("/dev/video7"));
  EXPECT_EQ(cameraInUse(), !reports) << "an old module's device counts as read while open";
  auto feeder = rig_.connect();
  ASSERT_EQ(feeder.startSink(), kMediaIONoError);
  const std::string refused = "Orvella Camera has no V4L2 device: /dev/video7 takes neither YUYV nor NV12";
  const std::string written1080 = "Orvella Camera is written to the V4L2 device /dev/video7 (YUYV 1920x1080)";
  auto refuseAtTheNextSize = [&](int width, int height) {
    {
      std::lock_guard lock(device->mutex);
      device->takes = {V4L2_PIX_FMT_MJPEG};
    }
    ASSERT_EQ(feeder.send(makeFrame(width, height, 150)), kMediaIONoError);
    rig_.loop.advanceSeconds(2 * kTick);
  };

  refuseAtTheNextSize(1280, 720);
  EXPECT_FALSE(output_->devicePath());
  EXPECT_FALSE(output_->watching());
  EXPECT_FALSE(cameraInUse());
  const int opens = device->opens;
  rig_.loop.advanceSeconds(5);
  EXPECT_EQ(logLinesWith(refused), 1u) << "the reason once";
  EXPECT_LE(device->opens, opens + 3) << "looked at every 2 s";

  // Back at the size the device had, and the device takes it again.
  ASSERT_EQ(feeder.send(makeFrame(1920, 1080, 150)), kMediaIONoError);
  {
    std::lock_guard lock(device->mutex);
    device->takes = {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_NV12};
  }
  rig_.loop.advanceSeconds(CameraExtensionV4L2Output::kLookAgainSeconds + kTick);
  ASSERT_EQ(output_->devicePath(), std::optional<std::string>("/dev/video7"));
  EXPECT_EQ(logLinesWith(written1080), 2u) << "written to again: said again";
  EXPECT_EQ(cameraInUse(), !reports);

  refuseAtTheNextSize(1280, 720);
  EXPECT_FALSE(output_->devicePath());
  EXPECT_EQ(logLinesWith(refused), 2u) << "the same reason after a success: said again";
}

INSTANTIATE_TEST_SUITE_P(Modules, CameraExtensionV4L2OutputReopenTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ReportingReaders" : "Debian12"; });

// Debian 12's v4l2loopback (0.12.7, exclusive_caps=1, no reader reports): a new active size while
// an application holds the device. The device keeps the size the application has, Orvella's frames
// are fitted in (no placeholder in between), and once the application has closed it the device
// takes the new size at the next try; the device's line is logged once per size, not per try.
TEST_F(CameraExtensionV4L2OutputTest, AnOldModulesDeviceTakesANewSizeOnceNobodyHoldsIt) {
  auto device = devices_->add();
  device->reportsReaders = false;
  start();
  auto application = device->read();
  ASSERT_TRUE(application);
  auto feeder = rig_.connect();
  ASSERT_EQ(feeder.startSink(), kMediaIONoError);
  const std::size_t before = device->pictureCount();
  for (int i = 0; i < 150; ++i) {  // 5 s of 720p frames
    ASSERT_EQ(feeder.send(makeFrame(1280, 720, 150)), kMediaIONoError);
    rig_.loop.advanceSeconds(1.0 / 30);
  }
  EXPECT_GE(device->opens, 3) << "tried again";
  EXPECT_LE(device->opens, 4) << "once every 2 s";
  EXPECT_EQ(device->format.width, 1920u) << "the size the application holds";
  for (std::size_t i = before + 1; i < device->pictureCount(); ++i) {
    const Picture picture{device->pictures[i], 1920};
    ASSERT_EQ(picture.luma(960, 540), 150) << "picture " << i << ": the program's frames only";
  }
  EXPECT_TRUE(output_->watching());

  application.reset();
  for (int i = 0; i < 75; ++i) {
    ASSERT_EQ(feeder.send(makeFrame(1280, 720, 150)), kMediaIONoError);
    rig_.loop.advanceSeconds(1.0 / 30);
  }
  EXPECT_EQ(device->format.width, 1280u) << "taken once nobody holds it";
  EXPECT_EQ(last(*device).luma(640, 360), 150);
  const int opens = device->opens;
  rig_.loop.advanceSeconds(5);
  EXPECT_EQ(device->opens, opens) << "no more tries at the size it has";
  EXPECT_EQ(logLinesWith("Orvella Camera is written to the V4L2 device /dev/video7 (YUYV 1920x1080)"), 1u);
  EXPECT_EQ(logLinesWith("Orvella Camera is written to the V4L2 device /dev/video7 (YUYV 1280x720)"), 1u);
  EXPECT_EQ(rig_.countLog("V4L2 clients gone"), 0u) << "the camera stays in use across the tries";
}

// The extension ending (an update, a crash) while an application reads: the next run writes to the
// same device at the size the application holds, instead of finding it written by another program.
TEST_F(CameraExtensionV4L2OutputTest, TheNextRunOfTheExtensionWritesToADeviceAnApplicationStillReads) {
  for (bool reports : {false, true}) {
    SCOPED_TRACE(reports ? "a module that reports readers" : "Debian 12's module");
    devices_ = std::make_shared<FakeV4L2OutputDevices>();
    auto device = devices_->add();
    device->reportsReaders = reports;
    start();
    auto application = device->read();
    ASSERT_TRUE(application);
    rig_.loop.advanceSeconds(1);
    output_.reset();
    rig_.loop.runUntilIdle();

    start();
    ASSERT_EQ(output_->devicePath(), std::optional<std::string>("/dev/video7"));
    EXPECT_EQ(logLinesWith("is written by another program"), 0u);
    rig_.loop.advanceSeconds(kTick);  // the reader reports taken
    EXPECT_TRUE(output_->watching());
    const std::size_t before = device->pictureCount();
    rig_.loop.advanceSeconds(1);
    EXPECT_NEAR(double(device->pictureCount() - before), 30, 1) << "the placeholder, 30 times a second";
    EXPECT_EQ(device->format.width, 1920u);
    output_.reset();
    rig_.loop.runUntilIdle();
  }
}

}  // namespace
}  // namespace orvella
