/*
 * Tests probeV4L2Device against FakeNode, an ioctl function that answers the capability, format,
 * size, interval and current-format queries from tables. The cases cover which nodes count as
 * cameras, how one source format is picked for each size, how stepwise sizes and rates become
 * offers, and a camera that has nothing to offer.
 */
#include "platform/videocapture/V4L2DeviceProbe.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>

namespace orvella {
namespace {

// A V4L2 node answered from tables.
struct FakeNode {
  struct Size {
    std::uint32_t width, height;
    std::vector<double> rates;  // discrete frame rates; empty: the driver lists none
  };
  struct Format {
    std::uint32_t fourcc;
    std::vector<Size> sizes;
    // When set, the format answers one stepwise size at index 0 instead of its discrete sizes.
    std::optional<v4l2_frmsize_stepwise> stepwise;
    // When set, every size answers one interval range at index 0, reported as continuous, which
    // the probe handles in its non-discrete branch.
    std::optional<v4l2_frmival_stepwise> stepwiseRates;
  };
  // The defaults describe a webcam capture node: the device also has metadata capture, but this
  // node's own caps are only capture and streaming.
  std::uint32_t capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
  std::uint32_t deviceCaps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
  bool queryFails = false;
  std::vector<Format> formats;
  std::pair<std::uint32_t, std::uint32_t> current = {0, 0};

  const Format* format(std::uint32_t fourcc) const {
    for (const auto& f : formats) {
      if (f.fourcc == fourcc) return &f;
    }
    return nullptr;
  }

  // The probe's enumeration loops stop at the first failing query, so this failure marks the end
  // of each list.
  int fail() const {
    errno = EINVAL;
    return -1;
  }

  int operator()(unsigned long request, void* arg) const {
    switch (request) {
      case VIDIOC_QUERYCAP: {
        if (queryFails) {
          errno = ENOTTY;
          return -1;
        }
        auto* caps = static_cast<v4l2_capability*>(arg);
        std::strcpy(reinterpret_cast<char*>(caps->card), "HD Pro Webcam C920");
        std::strcpy(reinterpret_cast<char*>(caps->bus_info), "usb-0000:00:14.0-2");
        caps->capabilities = capabilities;
        caps->device_caps = deviceCaps;
        return 0;
      }
      case VIDIOC_ENUM_FMT: {
        auto* desc = static_cast<v4l2_fmtdesc*>(arg);
        // An index past the last format ends the probe's format loop.
        if (desc->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || desc->index >= formats.size()) return fail();
        desc->pixelformat = formats[desc->index].fourcc;
        return 0;
      }
      case VIDIOC_ENUM_FRAMESIZES: {
        auto* size = static_cast<v4l2_frmsizeenum*>(arg);
        const Format* f = format(size->pixel_format);
        if (!f) return fail();
        if (f->stepwise) {
          if (size->index > 0) return fail();
          size->type = V4L2_FRMSIZE_TYPE_STEPWISE;
          size->stepwise = *f->stepwise;
          return 0;
        }
        if (size->index >= f->sizes.size()) return fail();
        size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
        size->discrete = {f->sizes[size->index].width, f->sizes[size->index].height};
        return 0;
      }
      case VIDIOC_ENUM_FRAMEINTERVALS: {
        auto* interval = static_cast<v4l2_frmivalenum*>(arg);
        const Format* f = format(interval->pixel_format);
        if (!f) return fail();
        if (f->stepwiseRates) {
          if (interval->index > 0) return fail();
          interval->type = V4L2_FRMIVAL_TYPE_CONTINUOUS;
          interval->stepwise = *f->stepwiseRates;
          return 0;
        }
        // Rates are looked up per size, so a size with no listed rates fails at index 0, as a
        // driver that lists none would.
        for (const auto& s : f->sizes) {
          if (s.width != interval->width || s.height != interval->height) continue;
          if (interval->index >= s.rates.size()) return fail();
          interval->type = V4L2_FRMIVAL_TYPE_DISCRETE;
          // The interval is 1000/(rate*1000), so the probe's denominator-over-numerator gives the
          // rate back; 30 becomes 1000/30000.
          interval->discrete = {1000, static_cast<std::uint32_t>(s.rates[interval->index] * 1000)};
          return 0;
        }
        return fail();
      }
      case VIDIOC_G_FMT: {
        auto* fmt = static_cast<v4l2_format*>(arg);
        // This query always succeeds and reports `current`; the default {0, 0} matches no offered
        // size.
        fmt->fmt.pix.width = current.first;
        fmt->fmt.pix.height = current.second;
        return 0;
      }
      default:
        errno = ENOTTY;
        return -1;
    }
  }
};

struct Offered {
  int width, height;
  double minRate, maxRate;
  std::uint32_t source;
};

// Count is checked before the loop, so the per-index comparisons below never run past either list.
void expectOffers(const V4L2DeviceProbe& probe, const std::vector<Offered>& expected) {
  ASSERT_EQ(probe.formats.size(), expected.size());
  ASSERT_EQ(probe.sourcePixelFormats.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(probe.formats[i].description());
    EXPECT_EQ(probe.formats[i].pixelFormat, PixelFormat::yuv420BiPlanarVideoRange);
    EXPECT_EQ(probe.formats[i].width, expected[i].width);
    EXPECT_EQ(probe.formats[i].height, expected[i].height);
    EXPECT_DOUBLE_EQ(probe.formats[i].minFrameRate, expected[i].minRate);
    EXPECT_DOUBLE_EQ(probe.formats[i].maxFrameRate, expected[i].maxRate);
    EXPECT_EQ(probe.sourcePixelFormats[i], expected[i].source);
  }
}

TEST(V4L2DeviceProbe, OnlyVideoCaptureNodesThatStreamAreCameras) {
  const FakeNode::Format yuyv{V4L2_PIX_FMT_YUYV, {{640, 480, {30}}}, {}, {}};
  struct Case {
    const char* name;
    std::uint32_t capabilities, deviceCaps;
    bool queryFails;
    bool camera;
  };
  const std::uint32_t all = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
  // The old-driver case lacks V4L2_CAP_DEVICE_CAPS, so its zero device caps are ignored and the
  // whole-device capabilities decide.
  const Case cases[] = {
      {"capture node of a webcam", all, V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING, false, true},
      {"its metadata node", all, V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING, false, false},
      {"output node", V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS,
       V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING, false, false},
      {"capture without streaming I/O", all, V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_READWRITE, false, false},
      {"old driver without device caps", V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING, 0, false, true},
      {"not a V4L2 node", 0, 0, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNode node;
    node.capabilities = c.capabilities;
    node.deviceCaps = c.deviceCaps;
    node.queryFails = c.queryFails;
    node.formats = {yuyv};
    const auto probe = probeV4L2Device(node);
    EXPECT_EQ(probe.has_value(), c.camera);
    if (probe) {
      EXPECT_EQ(probe->card, "HD Pro Webcam C920");
      EXPECT_EQ(probe->busInfo, "usb-0000:00:14.0-2");
    }
  }
}

TEST(V4L2DeviceProbe, EachSizeComesFromTheFastestFormatAndTiesGoToTheCheapestConversion) {
  FakeNode node;
  // Traced per size: 320x240 NV12 lists no rates and gets 30..30. 640x480 YUYV at 15..30 ties
  // MJPEG's 30 and keeps YUYV as the cheaper conversion. 1280x720 MJPEG's 60 beats YUYV's 10 and
  // NV12's 10. 1920x1080 MJPEG's 30 beats YUYV's 5. 1279x719 is odd, and H264 is not convertible.
  node.formats = {
      {V4L2_PIX_FMT_YUYV, {{640, 480, {30, 15}}, {1280, 720, {10, 5}}, {1920, 1080, {5}}, {1279, 719, {30}}}, {}, {}},
      {V4L2_PIX_FMT_H264, {{3840, 2160, {30}}}, {}, {}},
      {V4L2_PIX_FMT_MJPEG, {{1920, 1080, {30, 15}}, {1280, 720, {60, 30}}, {640, 480, {30}}}, {}, {}},
      {V4L2_PIX_FMT_NV12, {{1280, 720, {10}}, {320, 240, {}}}, {}, {}},
  };
  node.current = {1280, 720};
  const auto probe = probeV4L2Device(node);
  ASSERT_TRUE(probe);
  // H.264 cannot be converted and the odd size has no 4:2:0 form; a driver without listed rates
  // runs at 30; NV12 at 1280x720 ties YUYV's rate but loses to MJPEG's 60.
  expectOffers(*probe, {{320, 240, 30, 30, V4L2_PIX_FMT_NV12},
                        {640, 480, 15, 30, V4L2_PIX_FMT_YUYV},
                        {1280, 720, 30, 60, V4L2_PIX_FMT_MJPEG},
                        {1920, 1080, 15, 30, V4L2_PIX_FMT_MJPEG}});
  // 1280x720 is the third offer once the sizes are sorted by area.
  EXPECT_EQ(probe->currentFormat, std::optional<std::size_t>(2));

  // NV12 beats YUYV at an equal rate.
  node.formats = {{V4L2_PIX_FMT_YUYV, {{1280, 720, {30}}}, {}, {}}, {V4L2_PIX_FMT_NV12, {{1280, 720, {30}}}, {}, {}}};
  // 800x600 is not among the offers, so no current format is reported.
  node.current = {800, 600};
  const auto tie = probeV4L2Device(node);
  ASSERT_TRUE(tie);
  expectOffers(*tie, {{1280, 720, 30, 30, V4L2_PIX_FMT_NV12}});
  EXPECT_FALSE(tie->currentFormat);
}

TEST(V4L2DeviceProbe, StepwiseSizesOfferTheCommonSizesOnTheirGrid) {
  FakeNode node;
  // 640 and 1280 wide are on the 32-pixel grid from 320, 1920 is beyond the maximum; heights from
  // 240 in steps of 8.
  node.formats = {{V4L2_PIX_FMT_NV12, {}, v4l2_frmsize_stepwise{320, 1600, 32, 240, 1200, 8},
                   v4l2_frmival_stepwise{{1, 60}, {1, 5}, {1, 1}}}};
  const auto probe = probeV4L2Device(node);
  ASSERT_TRUE(probe);
  expectOffers(*probe, {{640, 480, 5, 60, V4L2_PIX_FMT_NV12}, {1280, 720, 5, 60, V4L2_PIX_FMT_NV12}});
}

TEST(V4L2DeviceProbe, CameraWithoutConvertibleFormatsOffersNothing) {
  FakeNode node;
  // The node still counts as a camera because its caps pass; it just offers no format.
  node.formats = {{V4L2_PIX_FMT_H264, {{1920, 1080, {30}}}, {}, {}}};
  const auto probe = probeV4L2Device(node);
  ASSERT_TRUE(probe);
  EXPECT_TRUE(probe->formats.empty());
}

}  // namespace
}  // namespace orvella
