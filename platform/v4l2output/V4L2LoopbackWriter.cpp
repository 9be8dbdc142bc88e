#include "platform/v4l2output/V4L2LoopbackWriter.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace orvella {
namespace {

constexpr std::uint32_t kFramesPerSecond = 30;

std::string cardOf(const v4l2_capability& caps) {
  return std::string(reinterpret_cast<const char*>(caps.card), strnlen(reinterpret_cast<const char*>(caps.card), sizeof caps.card));
}

std::uint32_t deviceCaps(const v4l2_capability& caps) {
  return (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
}

bool offersOutput(const v4l2_capability& caps) {
  return (deviceCaps(caps) & (V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_VIDEO_M2M)) == V4L2_CAP_VIDEO_OUTPUT;
}

bool offersCapture(const v4l2_capability& caps) { return (deviceCaps(caps) & V4L2_CAP_VIDEO_CAPTURE) != 0; }

std::optional<YCbCrPictureFormat> pictureFormat(std::uint32_t fourcc) {
  if (fourcc == V4L2_PIX_FMT_YUYV) return YCbCrPictureFormat::yuy2;
  if (fourcc == V4L2_PIX_FMT_NV12) return YCbCrPictureFormat::nv12;
  return std::nullopt;
}

std::string fourccText(std::uint32_t fourcc) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>((fourcc >> (8 * i)) & 0xFF);
    text += c >= 32 && c < 127 ? c : '?';
  }
  return text;
}

// The format the device took, when it is one frames can be written in; the row stride filled in
// where the device left it out. A picture is written at its own size: v4l2loopback hands the writer
// back its buffer's size (rounded up to whole pages), and a reader that finds a picture of another
// size than its format says (FFmpeg) drops it.
std::optional<V4L2LoopbackWriter::Format> acceptedFormat(const v4l2_pix_format& pix) {
  const auto format = pictureFormat(pix.pixelformat);
  if (!format || pix.width == 0 || pix.height == 0 || pix.width > 16384 || pix.height > 16384) return std::nullopt;
  V4L2LoopbackWriter::Format f;
  f.format = *format;
  f.width = static_cast<int>(pix.width);
  f.height = static_cast<int>(pix.height);
  const std::size_t minimumRow = std::size_t(pix.width) * (*format == YCbCrPictureFormat::yuy2 ? 2 : 1);
  f.bytesPerLine = std::max<std::size_t>(pix.bytesperline, minimumRow);
  const YCbCrPictureLayout layout = YCbCrPictureLayout::withStride(f.format, f.width, f.height, f.bytesPerLine);
  f.sizeImage = layout.bytes;
  return f;
}

bool isLoss(int error) { return error != EAGAIN && error != EINTR; }

}  // namespace

std::unique_ptr<V4L2LoopbackWriter> V4L2LoopbackWriter::open(V4L2OutputDevices& devices, const std::string& label,
                                                             int width, int height, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return nullptr;
  };
  std::string reason = "no v4l2loopback device labelled \"" + label + "\"";
  for (const V4L2OutputDevices::Node& node : devices.nodes()) {
    if (node.name != label) continue;
    std::string openError;
    auto device = devices.open(node.path, &openError);
    if (!device) {
      reason = openError;
      continue;
    }
    v4l2_capability caps{};
    if (device->ioctl(VIDIOC_QUERYCAP, &caps) != 0 || cardOf(caps) != label) continue;
    if (!offersOutput(caps)) {
      // With exclusive_caps=1, v4l2loopback before 0.13 gives the output side back only when a
      // writer that started streaming closes; one that only wrote leaves the device without it
      // (and without its capture side, once nobody holds it) until the module is loaded again.
      reason = node.path + " (\"" + label + "\") " +
               (offersCapture(caps) ? "is written by another program"
                                    : "was left without its output side by a program that wrote to it; it works again "
                                      "once the v4l2loopback module is reloaded");
      continue;
    }
    const bool readable = offersCapture(caps);
    // YUYV first: every V4L2 camera application takes it; NV12 where the device refuses YUYV.
    std::optional<Format> format;
    std::string refused;
    for (std::uint32_t fourcc : {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_NV12}) {
      v4l2_format f{};
      f.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
      f.fmt.pix.width = static_cast<std::uint32_t>(std::max(width, 2));
      f.fmt.pix.height = static_cast<std::uint32_t>(std::max(height, 2));
      f.fmt.pix.pixelformat = fourcc;
      f.fmt.pix.field = V4L2_FIELD_NONE;
      f.fmt.pix.colorspace = V4L2_COLORSPACE_REC709;
      if (device->ioctl(VIDIOC_S_FMT, &f) != 0) {
        refused = std::strerror(errno);
        continue;
      }
      // A device an application holds keeps its format whatever is asked.
      format = acceptedFormat(f.fmt.pix);
      if (format) break;
      refused = "it keeps " + fourccText(f.fmt.pix.pixelformat) + " " + std::to_string(f.fmt.pix.width) + "x" +
                std::to_string(f.fmt.pix.height);
    }
    if (!format) return fail(node.path + " takes neither YUYV nor NV12 (" + refused + ")");
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    parm.parm.output.timeperframe = {1, kFramesPerSecond};
    device->ioctl(VIDIOC_S_PARM, &parm);  // only what the device announces to readers
    // A writer that streams: when it closes (or its process ends), the module offers the output
    // side again, so that the next writer (this program restarted, or at another size) can open
    // the device while applications still read it. Writing works without it.
    int type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    device->ioctl(VIDIOC_STREAMON, &type);
    v4l2_event_subscription subscription{};
    subscription.type = kClientUsageEvent;
    subscription.flags = V4L2_EVENT_SUB_FL_SEND_INITIAL;
    const bool reports = device->ioctl(VIDIOC_SUBSCRIBE_EVENT, &subscription) == 0;
    return std::unique_ptr<V4L2LoopbackWriter>(new V4L2LoopbackWriter(std::move(device), *format, reports, readable));
  }
  return fail(reason);
}

V4L2LoopbackWriter::V4L2LoopbackWriter(std::unique_ptr<V4L2OutputDevice> device, const Format& format, bool reportsReaders,
                                       bool readableAtOpen)
    : device_(std::move(device)),
      format_(format),
      layout_(YCbCrPictureLayout::withStride(format.format, format.width, format.height, format.bytesPerLine)),
      reportsReaders_(reportsReaders),
      readableAtOpen_(readableAtOpen),
      picture_(std::max(format.sizeImage, layout_.bytes), 0) {}

V4L2LoopbackWriter::~V4L2LoopbackWriter() = default;

void V4L2LoopbackWriter::lost() { connected_ = false; }

bool V4L2LoopbackWriter::write(const PixelBuffer& frame) {
  if (!connected_ || frame.format() != PixelFormat::yuv420BiPlanarVideoRange || frame.planeCount() != 2) return false;
  if (!writer_ || writer_->sourceWidth() != frame.width() || writer_->sourceHeight() != frame.height()) {
    writer_ = std::make_unique<YCbCrPictureWriter>(frame.width(), frame.height(), layout_);
  }
  writer_->write(frame, picture_.data());
  const long written = device_->write(picture_.data(), format_.sizeImage);
  if (written < 0) {
    if (isLoss(errno)) lost();
    return false;
  }
  return true;
}

std::optional<std::uint32_t> V4L2LoopbackWriter::takeReaderReports() {
  std::optional<std::uint32_t> readers;
  if (!connected_) return readers;
  if (!reportsReaders_) {
    // Nothing to take; a query keeps telling whether the device is still there.
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    if (device_->ioctl(VIDIOC_G_FMT, &f) != 0 && isLoss(errno)) lost();
    return readers;
  }
  for (int i = 0; i < 64; ++i) {
    v4l2_event event{};
    if (device_->ioctl(VIDIOC_DQEVENT, &event) != 0) {
      if (errno != ENOENT && isLoss(errno)) lost();
      break;
    }
    if (event.type != kClientUsageEvent) continue;
    std::uint32_t count = 0;
    std::memcpy(&count, event.u.data, sizeof count);
    readers = count;
  }
  return readers;
}

}  // namespace orvella
