#pragma once
// A v4l2loopback device in place of the kernel's (tests only): what the module does with a writer
// as far as the writer can see it. Its card label and node; exclusive_caps (the output side only
// while no other program writes); the formats it takes, with v4l2loopback's row strides and
// picture sizes, its largest size and a format it keeps while an application holds the device;
// the client-usage event where the module reports readers; every picture written; and the device
// going away (every call fails with ENODEV).
#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/v4l2output/V4L2LoopbackWriter.h"
#include "platform/v4l2output/V4L2OutputDevice.h"

namespace orvella::testing {

struct FakeV4L2Loopback {
  mutable std::mutex mutex;
  std::string path = "/dev/video7";
  std::string label = "Orvella Camera";
  bool present = true;
  bool writtenElsewhere = false;  // another program writes: only the capture side is offered
  std::vector<std::uint32_t> takes = {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_NV12};
  std::size_t rowPadding = 0;  // extra bytes per row (v4l2loopback adds none)
  std::optional<v4l2_pix_format> kept;  // the format an application holding the device keeps
  bool reportsReaders = true;
  std::uint32_t readers = 0;
  std::deque<std::uint32_t> usageEvents;
  v4l2_pix_format format{};
  std::uint32_t framesPerSecond = 0;
  std::vector<std::vector<std::uint8_t>> pictures;
  int opens = 0;

  // An application starting or stopping to read, as the module reports it.
  void setReaders(std::uint32_t count) {
    std::lock_guard lock(mutex);
    readers = count;
    if (reportsReaders) usageEvents.push_back(count);
  }
  std::size_t pictureCount() const {
    std::lock_guard lock(mutex);
    return pictures.size();
  }
  std::vector<std::uint8_t> lastPicture() const {
    std::lock_guard lock(mutex);
    return pictures.empty() ? std::vector<std::uint8_t>{} : pictures.back();
  }
};

class FakeV4L2Device final : public V4L2OutputDevice {
 public:
  explicit FakeV4L2Device(std::shared_ptr<FakeV4L2Loopback> loopback) : loopback_(std::move(loopback)) {}

  const std::string& path() const override { return loopback_->path; }

  int ioctl(unsigned long request, void* argument) override {
    FakeV4L2Loopback& l = *loopback_;
    std::lock_guard lock(l.mutex);
    if (!l.present) return fail(ENODEV);
    switch (request) {
      case VIDIOC_QUERYCAP: {
        auto* caps = static_cast<v4l2_capability*>(argument);
        *caps = {};
        std::snprintf(reinterpret_cast<char*>(caps->driver), sizeof caps->driver, "%s", "v4l2 loopback");
        std::memcpy(caps->card, l.label.data(), std::min(l.label.size(), sizeof caps->card));  // not terminated when full
        caps->device_caps = (l.writtenElsewhere ? V4L2_CAP_VIDEO_CAPTURE : V4L2_CAP_VIDEO_OUTPUT) | V4L2_CAP_READWRITE |
                            V4L2_CAP_STREAMING;
        caps->capabilities = caps->device_caps | V4L2_CAP_DEVICE_CAPS;
        return 0;
      }
      case VIDIOC_S_FMT: {
        auto* f = static_cast<v4l2_format*>(argument);
        if (f->type != V4L2_BUF_TYPE_VIDEO_OUTPUT) return fail(EINVAL);
        if (l.kept) {
          f->fmt.pix = l.format = *l.kept;
          return 0;
        }
        v4l2_pix_format& pix = f->fmt.pix;
        // A format it does not take becomes its first one, as the module does.
        bool taken = false;
        for (std::uint32_t t : l.takes) taken = taken || t == pix.pixelformat;
        if (!taken) pix.pixelformat = l.takes.empty() ? V4L2_PIX_FMT_BGR24 : l.takes.front();
        pix.width = std::min<std::uint32_t>(pix.width, 8192);
        pix.height = std::min<std::uint32_t>(pix.height, 8192);
        if (pix.pixelformat == V4L2_PIX_FMT_NV12) {
          pix.bytesperline = pix.width + static_cast<std::uint32_t>(l.rowPadding);
          pix.sizeimage = pix.bytesperline * pix.height * 3 / 2;
        } else {
          pix.bytesperline = pix.width * (pix.pixelformat == V4L2_PIX_FMT_BGR24 ? 3 : 2) + static_cast<std::uint32_t>(l.rowPadding);
          pix.sizeimage = pix.bytesperline * pix.height;
        }
        l.format = pix;
        return 0;
      }
      case VIDIOC_G_FMT: {
        auto* f = static_cast<v4l2_format*>(argument);
        f->fmt.pix = l.format;
        return 0;
      }
      case VIDIOC_S_PARM: {
        auto* p = static_cast<v4l2_streamparm*>(argument);
        const auto& t = p->parm.output.timeperframe;
        l.framesPerSecond = t.numerator ? t.denominator / t.numerator : 0;
        return 0;
      }
      case VIDIOC_SUBSCRIBE_EVENT: {
        auto* s = static_cast<v4l2_event_subscription*>(argument);
        if (!l.reportsReaders || s->type != V4L2LoopbackWriter::kClientUsageEvent) return fail(EINVAL);
        if (s->flags & V4L2_EVENT_SUB_FL_SEND_INITIAL) l.usageEvents.push_back(l.readers);
        return 0;
      }
      case VIDIOC_DQEVENT: {
        if (l.usageEvents.empty()) return fail(ENOENT);
        auto* e = static_cast<v4l2_event*>(argument);
        *e = {};
        e->type = V4L2LoopbackWriter::kClientUsageEvent;
        const std::uint32_t count = l.usageEvents.front();
        l.usageEvents.pop_front();
        std::memcpy(e->u.data, &count, sizeof count);
        return 0;
      }
      default:
        return fail(ENOTTY);
    }
  }

  long write(const void* data, std::size_t size) override {
    FakeV4L2Loopback& l = *loopback_;
    std::lock_guard lock(l.mutex);
    if (!l.present) return fail(ENODEV);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    l.pictures.emplace_back(bytes, bytes + size);
    return static_cast<long>(size);
  }

 private:
  static int fail(int error) {
    errno = error;
    return -1;
  }
  std::shared_ptr<FakeV4L2Loopback> loopback_;
};

// The machine's video nodes: loopback devices, and other nodes by name (a webcam, say).
class FakeV4L2OutputDevices final : public V4L2OutputDevices {
 public:
  std::shared_ptr<FakeV4L2Loopback> add(std::shared_ptr<FakeV4L2Loopback> loopback = std::make_shared<FakeV4L2Loopback>()) {
    std::lock_guard lock(mutex_);
    loopbacks_.push_back(loopback);
    return loopback;
  }
  void addOther(const std::string& path, const std::string& name) {
    std::lock_guard lock(mutex_);
    others_.push_back({path, name});
  }

  std::vector<Node> nodes() override {
    std::lock_guard lock(mutex_);
    std::vector<Node> nodes = others_;
    for (const auto& l : loopbacks_) {
      std::lock_guard deviceLock(l->mutex);
      if (l->present) nodes.push_back({l->path, l->label});
    }
    return nodes;
  }

  std::unique_ptr<V4L2OutputDevice> open(const std::string& path, std::string* error) override {
    std::lock_guard lock(mutex_);
    for (const auto& l : loopbacks_) {
      std::lock_guard deviceLock(l->mutex);
      if (l->path != path || !l->present) continue;
      ++l->opens;
      return std::make_unique<FakeV4L2Device>(l);
    }
    if (error) *error = "cannot open " + path + ": permission denied";
    return nullptr;
  }

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<FakeV4L2Loopback>> loopbacks_;
  std::vector<Node> others_;
};

}  // namespace orvella::testing
