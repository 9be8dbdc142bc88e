// Pictures written to a v4l2loopback device, against a stand-in for the kernel module: the device
// found by its label, the format negotiated with it (YUYV, NV12 where YUYV is refused, the format an
// application holding it keeps), the device opened again while an application reads it (Debian
// 12's module with exclusive_caps=1), frames written at the device's size and row stride and as
// long as its readers expect, the readers the module reports, a device that goes away (and one
// that is only busy); and, where this machine has a v4l2loopback device labelled "Orvella
// Camera", the real one read back by a V4L2 application.
#include "platform/v4l2output/V4L2LoopbackWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/v4l2output/FakeV4L2Loopback.h"

namespace orvella {
namespace {

using testing::FakeV4L2Loopback;
using testing::FakeV4L2OutputDevices;

constexpr const char* kLabel = "Orvella Camera";

// A frame of one luma with Cb 90, Cr 200, and a luma pattern in its first row (x mod 200 + 20).
PixelBufferRef makeFrame(int width, int height, std::uint8_t luma = 150) {
  auto frame = PixelBuffer::create(PixelFormat::yuv420BiPlanarVideoRange, width, height);
  std::memset(frame->baseAddress(0), luma, frame->bytesPerRow(0) * std::size_t(height));
  for (int x = 0; x < width; ++x) frame->baseAddress(0)[x] = std::uint8_t(20 + x % 200);
  for (int y = 0; y < frame->planeHeight(1); ++y) {
    std::uint8_t* row = frame->baseAddress(1) + std::size_t(y) * frame->bytesPerRow(1);
    for (int x = 0; x < frame->planeWidth(1); ++x) {
      row[2 * x] = 90;
      row[2 * x + 1] = 200;
    }
  }
  return frame;
}

TEST(V4L2LoopbackWriterTest, TheDeviceTakesYUYVOrNV12OrKeepsWhatAnApplicationHolds) {
  enum class Before {
    nothing,
    heldByAReader,    // another program wrote `held` and left; an application still reads it
    writtenNow,       // another program writes it now
    leftByAWriteOnly  // a program wrote one picture without streaming and left
  };
  struct Case {
    const char* name;
    std::vector<std::uint32_t> takes;
    Before before;
    v4l2_pix_format held;
    // Expected: none when the device cannot be written, with this in the reason.
    std::optional<V4L2LoopbackWriter::Format> format;
    std::string reason;
  };
  v4l2_pix_format keptYUYV{};
  keptYUYV.width = 1280, keptYUYV.height = 720, keptYUYV.pixelformat = V4L2_PIX_FMT_YUYV;
  v4l2_pix_format keptMJPEG = keptYUYV;
  keptMJPEG.pixelformat = V4L2_PIX_FMT_MJPEG;
  using F = V4L2LoopbackWriter::Format;
  const std::vector<std::uint32_t> both = {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_NV12, V4L2_PIX_FMT_MJPEG};
  const Case cases[] = {
      {"both taken", both, Before::nothing, {}, F{YCbCrPictureFormat::yuy2, 1920, 1080, 3840, 4147200}, ""},
      {"NV12 only", {V4L2_PIX_FMT_NV12}, Before::nothing, {}, F{YCbCrPictureFormat::nv12, 1920, 1080, 1920, 3110400}, ""},
      {"held in YUYV 720p", both, Before::heldByAReader, keptYUYV, F{YCbCrPictureFormat::yuy2, 1280, 720, 2560, 1843200}, ""},
      {"held in MJPEG", both, Before::heldByAReader, keptMJPEG, {}, "takes neither YUYV nor NV12 (it keeps MJPG 1280x720)"},
      {"neither taken", {V4L2_PIX_FMT_RGB24}, Before::nothing, {}, {}, "takes neither YUYV nor NV12"},
      {"another writer", both, Before::writtenNow, keptYUYV, {}, "/dev/video7 (\"Orvella Camera\") is written by another program"},
      {"left by a writer that only wrote", both, Before::leftByAWriteOnly, keptYUYV, {},
       "/dev/video7 (\"Orvella Camera\") was left without its output side by a program that wrote to it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeV4L2OutputDevices devices;
    devices.addOther("/dev/video0", "Integrated Camera");
    auto loopback = devices.add();
    loopback->takes = c.takes;
    std::unique_ptr<FakeV4L2Loopback::Opener> writer, reader;
    switch (c.before) {
      case Before::nothing: break;
      case Before::heldByAReader:
        writer = loopback->write(c.held);
        reader = loopback->read();
        ASSERT_TRUE(reader);
        writer.reset();
        break;
      case Before::writtenNow: writer = loopback->write(c.held); break;
      case Before::leftByAWriteOnly: loopback->writeWithoutStreaming(c.held); break;
    }
    std::string error;
    auto ours = V4L2LoopbackWriter::open(devices, kLabel, 1920, 1080, &error);
    if (!c.format) {
      EXPECT_FALSE(ours);
      EXPECT_NE(error.find(c.reason), std::string::npos) << error;
      continue;
    }
    ASSERT_TRUE(ours) << error;
    EXPECT_EQ(ours->path(), "/dev/video7");
    EXPECT_EQ(ours->format().format, c.format->format);
    EXPECT_EQ(ours->format().width, c.format->width);
    EXPECT_EQ(ours->format().height, c.format->height);
    EXPECT_EQ(ours->format().bytesPerLine, c.format->bytesPerLine);
    EXPECT_EQ(ours->format().sizeImage, c.format->sizeImage);
    EXPECT_EQ(ours->readableAtOpen(), c.before == Before::heldByAReader);
    EXPECT_EQ(loopback->framesPerSecond, 30u);
    EXPECT_EQ(loopback->opens, 1) << "the webcam's node is not opened";
  }
}

// v4l2loopback 0.12.7 with exclusive_caps=1: the writer closing (the program restarting, or opening
// the device again for a new size) while an application reads leaves the device to the next
// writer, which gets the format the application holds; once nobody holds it, the next writer sets
// its own size.
TEST(V4L2LoopbackWriterTest, TheDeviceOpensAgainWhileAnApplicationReadsIt) {
  FakeV4L2OutputDevices devices;
  auto loopback = devices.add();
  loopback->reportsReaders = false;
  auto writer = V4L2LoopbackWriter::open(devices, kLabel, 1920, 1080, nullptr);
  ASSERT_TRUE(writer);
  EXPECT_FALSE(writer->readableAtOpen());
  ASSERT_TRUE(writer->write(*makeFrame(1920, 1080)));
  auto application = loopback->read();
  ASSERT_TRUE(application) << "the device offers its capture side once a picture came";

  writer.reset();
  std::string error;
  writer = V4L2LoopbackWriter::open(devices, kLabel, 1280, 720, &error);
  ASSERT_TRUE(writer) << error;
  EXPECT_TRUE(writer->readableAtOpen());
  EXPECT_EQ(writer->format().width, 1920) << "the size the application holds";
  ASSERT_TRUE(writer->write(*makeFrame(1280, 720, 90)));
  EXPECT_EQ(loopback->lastPicture().size(), 1920u * 1080 * 2);

  application.reset();
  writer.reset();
  writer = V4L2LoopbackWriter::open(devices, kLabel, 1280, 720, &error);
  ASSERT_TRUE(writer) << error;
  EXPECT_FALSE(writer->readableAtOpen());
  EXPECT_EQ(writer->format().width, 1280) << "nobody holds it: the size asked for";
  EXPECT_EQ(loopback->opens, 3);
}

TEST(V4L2LoopbackWriterTest, NoDeviceWithTheLabelIsSaidSo) {
  FakeV4L2OutputDevices devices;
  devices.addOther("/dev/video0", "Integrated Camera");
  auto other = devices.add();
  other->label = "OBS Virtual Camera";
  std::string error;
  EXPECT_FALSE(V4L2LoopbackWriter::open(devices, kLabel, 1920, 1080, &error));
  EXPECT_EQ(error, "no v4l2loopback device labelled \"Orvella Camera\"");
  EXPECT_EQ(other->opens, 0);
}

// Each frame lands whole in one write, at the device's size and row stride (padded rows too); a
// frame of another size is fitted in with black bars.
TEST(V4L2LoopbackWriterTest, FramesAreWrittenAtTheDevicesSizeAndStride) {
  struct Case {
    std::uint32_t fourcc;
    std::size_t padding;
    int frameWidth, frameHeight;
  };
  const Case cases[] = {{V4L2_PIX_FMT_YUYV, 0, 640, 480}, {V4L2_PIX_FMT_NV12, 0, 640, 480},
                        {V4L2_PIX_FMT_YUYV, 64, 640, 480}, {V4L2_PIX_FMT_NV12, 32, 640, 480},
                        {V4L2_PIX_FMT_YUYV, 0, 1280, 720}, {V4L2_PIX_FMT_NV12, 0, 1280, 720}};
  for (const Case& c : cases) {
    const bool yuyv = c.fourcc == V4L2_PIX_FMT_YUYV;
    SCOPED_TRACE(::testing::Message() << (yuyv ? "YUYV" : "NV12") << " padding " << c.padding << ", frames of "
                                      << c.frameWidth << "x" << c.frameHeight);
    FakeV4L2OutputDevices devices;
    auto loopback = devices.add();
    loopback->takes = {c.fourcc};
    loopback->rowPadding = c.padding;
    auto writer = V4L2LoopbackWriter::open(devices, kLabel, 640, 480, nullptr);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->write(*makeFrame(c.frameWidth, c.frameHeight)));
    ASSERT_EQ(loopback->pictureCount(), 1u);
    const auto picture = loopback->lastPicture();
    const std::size_t stride = (yuyv ? 1280 : 640) + c.padding;
    ASSERT_EQ(picture.size(), yuyv ? stride * 480 : stride * 480 * 3 / 2);
    auto luma = [&](int x, int y) { return picture[std::size_t(y) * stride + std::size_t(x) * (yuyv ? 2 : 1)]; };
    auto cb = [&](int x, int y) {
      return yuyv ? picture[std::size_t(y) * stride + std::size_t(x / 2) * 4 + 1]
                  : picture[stride * 480 + std::size_t(y / 2) * stride + std::size_t(x / 2) * 2];
    };
    if (c.frameWidth == 640) {
      for (int x = 0; x < 640; ++x) ASSERT_EQ(luma(x, 0), 20 + x % 200) << x;  // the first row, sample for sample
      EXPECT_EQ(luma(320, 240), 150);
      EXPECT_EQ(cb(639, 479), 90);
    } else {
      EXPECT_EQ(luma(320, 30), 16) << "a black bar above the 16:9 picture";
      EXPECT_EQ(cb(320, 470), 128) << "and below";
      EXPECT_EQ(luma(320, 240), 150);
      EXPECT_EQ(cb(320, 240), 90);
    }
  }
}

// Each picture is as long as the device's format says, which is what its readers expect (FFmpeg
// drops a picture of another length), also where the module hands the writer back a size rounded
// up to whole pages.
TEST(V4L2LoopbackWriterTest, EachPictureIsAsLongAsItsReadersExpect) {
  struct Case {
    std::uint32_t fourcc;
    int width, height;
  };
  const Case cases[] = {{V4L2_PIX_FMT_YUYV, 1920, 1080}, {V4L2_PIX_FMT_NV12, 1920, 1080}, {V4L2_PIX_FMT_NV12, 1280, 720},
                        {V4L2_PIX_FMT_YUYV, 640, 480}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.fourcc == V4L2_PIX_FMT_YUYV ? "YUYV " : "NV12 ") << c.width << "x" << c.height);
    FakeV4L2OutputDevices devices;
    auto loopback = devices.add();
    loopback->takes = {c.fourcc};
    auto writer = V4L2LoopbackWriter::open(devices, kLabel, c.width, c.height, nullptr);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->write(*makeFrame(c.width, c.height)));
    EXPECT_EQ(loopback->lastPicture().size(), loopback->currentFormat().sizeimage);
  }
}

TEST(V4L2LoopbackWriterTest, ReadersAreKnownWhereTheModuleReportsThem) {
  FakeV4L2OutputDevices devices;
  auto loopback = devices.add();
  auto writer = V4L2LoopbackWriter::open(devices, kLabel, 1280, 720, nullptr);
  ASSERT_TRUE(writer);
  EXPECT_TRUE(writer->reportsReaders());
  EXPECT_EQ(writer->takeReaderReports(), std::optional<std::uint32_t>(0)) << "the count at subscription";
  EXPECT_EQ(writer->takeReaderReports(), std::nullopt) << "nothing new";
  loopback->setReaders(1);
  EXPECT_EQ(writer->takeReaderReports(), std::optional<std::uint32_t>(1));
  loopback->setReaders(2);
  loopback->setReaders(0);
  EXPECT_EQ(writer->takeReaderReports(), std::optional<std::uint32_t>(0)) << "the last report counts";

  // A module before the event (Debian 12's 0.12.7) tells nothing.
  FakeV4L2OutputDevices oldDevices;
  auto old = oldDevices.add();
  old->reportsReaders = false;
  auto oldWriter = V4L2LoopbackWriter::open(oldDevices, kLabel, 1280, 720, nullptr);
  ASSERT_TRUE(oldWriter);
  EXPECT_FALSE(oldWriter->reportsReaders());
  old->setReaders(1);
  EXPECT_EQ(oldWriter->takeReaderReports(), std::nullopt);
  EXPECT_TRUE(oldWriter->connected());
}

// A device that goes away is noticed by a write or a query, and nothing works after; a write or
// query the module refuses for now (busy, interrupted) is not a device gone: the next one works.
TEST(V4L2LoopbackWriterTest, ADeviceThatGoesAwayIsNoticedByAWriteOrAQuery) {
  struct Case {
    const char* name;
    bool byQuery;
    int error;  // 0: the device goes away
    bool lost;
  };
  const Case cases[] = {
      {"gone, seen by a write", false, 0, true},
      {"gone, seen by a query", true, 0, true},
      {"a write refused for now", false, EAGAIN, false},
      {"a write interrupted", false, EINTR, false},
      {"a query refused for now", true, EAGAIN, false},
      {"a query interrupted", true, EINTR, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeV4L2OutputDevices devices;
    auto loopback = devices.add();
    loopback->reportsReaders = !c.byQuery;  // an old module's device is still looked at
    auto writer = V4L2LoopbackWriter::open(devices, kLabel, 640, 480, nullptr);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->write(*makeFrame(640, 480)));
    {
      std::lock_guard lock(loopback->mutex);
      if (c.error == 0) {
        loopback->present = false;
      } else {
        (c.byQuery ? loopback->queryErrors : loopback->writeErrors).push_back(c.error);
      }
    }
    if (c.byQuery) {
      writer->takeReaderReports();
    } else {
      EXPECT_FALSE(writer->write(*makeFrame(640, 480)));
    }
    EXPECT_EQ(writer->connected(), !c.lost);
    EXPECT_EQ(writer->write(*makeFrame(640, 480)), !c.lost);
    EXPECT_EQ(loopback->pictureCount(), c.lost ? 1u : 2u);
  }
}

// On a machine with the module loaded (modprobe v4l2loopback card_label="Orvella Camera"
// exclusive_caps=1), a V4L2 application reads what is written.
TEST(V4L2LoopbackWriterTest, ARealDeviceIsReadBackByAV4L2Application) {
  auto devices = V4L2OutputDevices::system();
  std::string error;
  auto writer = V4L2LoopbackWriter::open(*devices, kLabel, 640, 480, &error);
  if (!writer) GTEST_SKIP() << "no v4l2loopback device labelled \"Orvella Camera\" to write to here (" << error << ")";
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    const auto frame = makeFrame(640, 480, 111);
    while (!stop.load()) {
      writer->write(*frame);
      std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
  });
  std::string folder = (std::filesystem::temp_directory_path() / "orvella-v4l2loopback-XXXXXX").string();
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  const auto file = std::filesystem::path(folder) / "frames.raw";
  const std::string command = "timeout 10 ffmpeg -hide_banner -loglevel error -f v4l2 -i " + writer->path() +
                              " -frames:v 3 -f rawvideo -pix_fmt gray -y " + file.string();
  const int status = std::system(command.c_str());
  stop = true;
  feeder.join();
  EXPECT_EQ(status, 0) << command;
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove_all(folder);
  ASSERT_EQ(bytes.size(), 3u * writer->format().width * writer->format().height);
  EXPECT_EQ(std::uint8_t(bytes[std::size_t(writer->format().width) * 240 + 320]), 111);
}

}  // namespace
}  // namespace orvella
