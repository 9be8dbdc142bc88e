/*
 * Queries a V4L2 node through the given ioctl function and builds the 420v formats it can offer.
 * probeV4L2Device first checks the node's capabilities. It then walks every pixel format, the
 * frame sizes of the convertible ones (frameSizes) and the frame rates at each size (frameRates),
 * keeping one source format per size in a map. The kept sizes are ordered by area and compared
 * with the node's current size.
 */
#include "platform/videocapture/V4L2DeviceProbe.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>

namespace orvella {
namespace {

// Lower is preferred when frame rates tie.
int conversionCost(std::uint32_t fourcc) {
  // Any code other than these three has cost 3, which isConvertibleV4L2PixelFormat treats as not
  // convertible.
  switch (fourcc) {
    case V4L2_PIX_FMT_NV12: return 0;
    case V4L2_PIX_FMT_YUYV: return 1;
    case V4L2_PIX_FMT_MJPEG: return 2;
    default: return 3;
  }
}

// V4L2 text fields are fixed arrays that need not end in a NUL, so the length is bounded by the
// array size.
std::string text(const std::uint8_t* chars, std::size_t capacity) {
  const auto* begin = reinterpret_cast<const char*>(chars);
  return std::string(begin, strnlen(begin, capacity));
}

struct RateRange {
  double min = 30;
  double max = 30;
};

double fps(const v4l2_fract& interval) {
  // A frame interval is seconds per frame, so the rate is denominator over numerator; 1/30 gives
  // 30. A zero numerator gives 0, which callers skip.
  return interval.numerator == 0 ? 0 : static_cast<double>(interval.denominator) / interval.numerator;
}

RateRange frameRates(const V4L2Ioctl& ioctl, std::uint32_t fourcc, std::uint32_t width, std::uint32_t height) {
  RateRange rates{0, 0};
  for (std::uint32_t i = 0;; ++i) {
    v4l2_frmivalenum interval{};
    interval.index = i;
    interval.pixel_format = fourcc;
    interval.width = width;
    interval.height = height;
    if (ioctl(VIDIOC_ENUM_FRAMEINTERVALS, &interval) != 0) break;
    if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
      const double f = fps(interval.discrete);
      if (f <= 0) continue;
      // Discrete rates widen the range; intervals 1/30 then 1/15 give min 15 and max 30.
      rates.min = rates.min == 0 ? f : std::min(rates.min, f);
      rates.max = std::max(rates.max, f);
    } else {
      // The shortest interval is the highest rate.
      rates.max = fps(interval.stepwise.min);
      rates.min = fps(interval.stepwise.max);
      // A non-discrete answer covers every rate at once, so enumeration stops here.
      break;
    }
  }
  // A driver that does not list intervals: the common webcam rate.
  if (rates.max <= 0) return {};
  if (rates.min <= 0) rates.min = rates.max;
  return rates;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> frameSizes(const V4L2Ioctl& ioctl, std::uint32_t fourcc) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
  for (std::uint32_t i = 0;; ++i) {
    v4l2_frmsizeenum size{};
    size.index = i;
    size.pixel_format = fourcc;
    if (ioctl(VIDIOC_ENUM_FRAMESIZES, &size) != 0) break;
    if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
      sizes.emplace_back(size.discrete.width, size.discrete.height);
      continue;
    }
    // For any non-discrete answer, only these common sizes are offered, and only when they lie
    // inside the range and on its step grid.
    static constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 5> kCommon = {
        {{640, 480}, {1280, 720}, {1920, 1080}, {2560, 1440}, {3840, 2160}}};
    const auto& s = size.stepwise;
    for (const auto& [w, h] : kCommon) {
      const bool fits = w >= s.min_width && w <= s.max_width && h >= s.min_height && h <= s.max_height;
      // A zero step means no grid. When w is below the minimum the unsigned subtraction wraps, but
      // fits is then false. With min 320 and step 32, a width of 640 gives 320 % 32 == 0 and is
      // kept.
      const bool onStep = (s.step_width == 0 || (w - s.min_width) % s.step_width == 0) &&
                          (s.step_height == 0 || (h - s.min_height) % s.step_height == 0);
      if (fits && onStep) sizes.emplace_back(w, h);
    }
    break;
  }
  return sizes;
}

}  // namespace

bool isConvertibleV4L2PixelFormat(std::uint32_t fourcc) { return conversionCost(fourcc) < 3; }

std::optional<V4L2DeviceProbe> probeV4L2Device(const V4L2Ioctl& ioctl) {
  v4l2_capability caps{};
  if (ioctl(VIDIOC_QUERYCAP, &caps) != 0) return std::nullopt;
  // With V4L2_CAP_DEVICE_CAPS set, device_caps describes this node alone while capabilities covers
  // the whole device, so a webcam's metadata node does not pass as a capture node.
  const std::uint32_t deviceCaps = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
  if (!(deviceCaps & V4L2_CAP_VIDEO_CAPTURE) || !(deviceCaps & V4L2_CAP_STREAMING)) return std::nullopt;

  V4L2DeviceProbe probe;
  probe.card = text(caps.card, sizeof caps.card);
  probe.busInfo = text(caps.bus_info, sizeof caps.bus_info);

  struct Choice {
    std::uint32_t fourcc;
    RateRange rates;
  };
  std::map<std::pair<std::uint32_t, std::uint32_t>, Choice> bySize;
  for (std::uint32_t i = 0;; ++i) {
    v4l2_fmtdesc desc{};
    desc.index = i;
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (ioctl(VIDIOC_ENUM_FMT, &desc) != 0) break;
    if (!isConvertibleV4L2PixelFormat(desc.pixelformat)) continue;
    for (const auto& [w, h] : frameSizes(ioctl, desc.pixelformat)) {
      // Zero, odd and oversized dimensions are dropped.
      if (w == 0 || h == 0 || w % 2 || h % 2 || w > 16384 || h > 16384) continue;
      const RateRange rates = frameRates(ioctl, desc.pixelformat, w, h);
      auto [it, inserted] = bySize.try_emplace({w, h}, Choice{desc.pixelformat, rates});
      if (inserted) continue;
      Choice& c = it->second;
      // The higher top rate wins, and on a tie the cheaper conversion wins; at 1280x720, YUYV at
      // 10 fps gives way to MJPEG at 60.
      if (rates.max > c.rates.max ||
          (rates.max == c.rates.max && conversionCost(desc.pixelformat) < conversionCost(c.fourcc))) {
        c = {desc.pixelformat, rates};
      }
    }
  }
  std::vector<std::pair<std::pair<std::uint32_t, std::uint32_t>, Choice>> ordered(bySize.begin(), bySize.end());
  // The map orders sizes by width then height, and the stable sort by area keeps that order among
  // equal areas. The area is computed in 64 bits.
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
    return std::uint64_t{a.first.first} * a.first.second < std::uint64_t{b.first.first} * b.first.second;
  });

  v4l2_format current{};
  current.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  const bool haveCurrent = ioctl(VIDIOC_G_FMT, &current) == 0;
  for (const auto& [size, choice] : ordered) {
    if (haveCurrent && current.fmt.pix.width == size.first && current.fmt.pix.height == size.second) {
      // This is read before push_back, so it is the index the matching format is about to get.
      probe.currentFormat = probe.formats.size();
    }
    probe.formats.push_back({PixelFormat::yuv420BiPlanarVideoRange, static_cast<int>(size.first),
                             static_cast<int>(size.second), choice.rates.min, choice.rates.max});
    probe.sourcePixelFormats.push_back(choice.fourcc);
  }
  return probe;
}

}  // namespace orvella
