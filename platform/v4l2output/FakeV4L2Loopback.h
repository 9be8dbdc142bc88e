#pragma once
// A v4l2loopback device in place of the kernel's (tests only): what the module does with its
// openers as far as a writer can see it, after Debian 12's v4l2loopback 0.12.7 loaded with
// exclusive_caps=1. Its card label and node; the formats it takes, with its row strides and
// picture sizes (and the page-rounded size its format call hands the writer back); the
// client-usage event where the module reports readers (0.13 on); every picture written; transient
// write and query failures; and the device going away (every call fails with ENODEV).
//
// The module's exclusive caps, as 0.12.7 keeps them:
// - "ready for output" (the output side offered) until a writer writes or starts streaming, and
//   again only when an opener that started streaming on the output side closes: a writer that
//   only wrote leaves the device without its output side;
// - "ready for capture" (the capture side offered, the format fixed) from the first picture or
//   output stream start until the last opener of any kind has closed;
// - while ready for capture, the output format call hands back the fixed format whatever is asked.
// Applications reading it and other programs writing it are openers of their own (read(), write()).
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

struct FakeV4L2Loopback : std::enable_shared_from_this<FakeV4L2Loopback> {
  mutable std::mutex mutex;
  std::string path = "/dev/video7";
  std::string label = "Orvella Camera";
  bool present = true;
  bool exclusiveCaps = true;
  std::vector<std::uint32_t> takes = {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_NV12, V4L2_PIX_FMT_MJPEG};
  std::size_t rowPadding = 0;  // extra bytes per row (v4l2loopback adds none)
  bool reportsReaders = true;
  std::deque<int> writeErrors;  // errno of the next writes, each failing once
  std::deque<int> queryErrors;  // errno of the next queries (format, events), each failing once

  // The module's state.
  int openCount = 0;
  bool readyForCapture = false;
  bool readyForOutput = true;
  v4l2_pix_format format{};
  std::uint32_t readers = 0;
  std::deque<std::uint32_t> usageEvents;
  std::uint32_t framesPerSecond = 0;
  std::vector<std::vector<std::uint8_t>> pictures;
  int opens = 0;  // by the writer under test

  // An opener of the device other than the writer under test; closes when destroyed.
  class Opener {
   public:
    Opener(std::shared_ptr<FakeV4L2Loopback> device, bool reads, bool streamsOutput)
        : device_(std::move(device)), reads_(reads), streamsOutput_(streamsOutput) {}
    ~Opener() {
      std::lock_guard lock(device_->mutex);
      if (reads_) device_->readersChangedLocked(device_->readers - 1);
      device_->closeLocked(streamsOutput_);
    }
    Opener(const Opener&) = delete;
    Opener& operator=(const Opener&) = delete;

   private:
    std::shared_ptr<FakeV4L2Loopback> device_;
    const bool reads_, streamsOutput_;
  };

  // An application reading the device (open, then streaming on the capture side); none when the
  // module has no picture format to read yet (it says EIO).
  std::unique_ptr<Opener> read() {
    std::lock_guard lock(mutex);
    if (!readyForCapture) return nullptr;
    ++openCount;
    readersChangedLocked(readers + 1);
    return std::make_unique<Opener>(shared_from_this(), true, false);
  }
  // Another program writing pictures of `pix` (open, format, streaming on the output side); none
  // when the output side is not offered.
  std::unique_ptr<Opener> write(v4l2_pix_format pix) {
    std::lock_guard lock(mutex);
    if (exclusiveCaps && !readyForOutput) return nullptr;
    ++openCount;
    setOutputFormatLocked(pix);
    startOutputLocked();
    return std::make_unique<Opener>(shared_from_this(), false, true);
  }

  // A program that opens the device, sets `pix`, writes one picture and closes without having
  // streamed (as this program's writer did before it streamed): the module keeps no output side.
  void writeWithoutStreaming(v4l2_pix_format pix) {
    std::lock_guard lock(mutex);
    ++openCount;
    setOutputFormatLocked(pix);
    startOutputLocked();
    closeLocked(false);
  }

  // The reader count reported without a reader opening (the module's event alone).
  void setReaders(std::uint32_t count) {
    std::lock_guard lock(mutex);
    readersChangedLocked(count);
  }
  std::size_t pictureCount() const {
    std::lock_guard lock(mutex);
    return pictures.size();
  }
  std::vector<std::uint8_t> lastPicture() const {
    std::lock_guard lock(mutex);
    return pictures.empty() ? std::vector<std::uint8_t>{} : pictures.back();
  }
  v4l2_pix_format currentFormat() const {
    std::lock_guard lock(mutex);
    return format;
  }
  std::uint32_t capabilities() const {
    std::lock_guard lock(mutex);
    return capabilitiesLocked();
  }

  // Mutex held from here on.
  std::uint32_t capabilitiesLocked() const {
    std::uint32_t caps = V4L2_CAP_READWRITE | V4L2_CAP_STREAMING;
    if (!exclusiveCaps || readyForCapture) caps |= V4L2_CAP_VIDEO_CAPTURE;
    if (!exclusiveCaps || readyForOutput) caps |= V4L2_CAP_VIDEO_OUTPUT;
    return caps;
  }
  void readersChangedLocked(std::uint32_t count) {
    readers = count;
    if (reportsReaders) usageEvents.push_back(count);
  }
  // VIDIOC_S_FMT on the output side: the fixed format while ready for capture, else the one
  // asked (a format it does not take becomes its first one), rows and sizes as the module counts
  // them; what the caller gets back has the picture size rounded up to whole pages.
  void setOutputFormatLocked(v4l2_pix_format& pix) {
    if (readyForCapture) {
      pix = format;
      return;
    }
    if (std::find(takes.begin(), takes.end(), pix.pixelformat) == takes.end()) {
      pix.pixelformat = takes.empty() ? V4L2_PIX_FMT_BGR32 : takes.front();
    }
    pix.width = std::min<std::uint32_t>(pix.width ? pix.width : 640, 8192);
    pix.height = std::min<std::uint32_t>(pix.height ? pix.height : 480, 8192);
    const auto padding = static_cast<std::uint32_t>(rowPadding);
    if (pix.pixelformat == V4L2_PIX_FMT_NV12) {
      pix.bytesperline = pix.width + padding;
      pix.sizeimage = pix.bytesperline * pix.height * 3 / 2;
    } else if (pix.pixelformat == V4L2_PIX_FMT_MJPEG) {
      pix.bytesperline = 0;
      pix.sizeimage = pix.width * pix.height * 2;
    } else {
      pix.bytesperline = pix.width * (pix.pixelformat == V4L2_PIX_FMT_YUYV ? 2 : 4) + padding;
      pix.sizeimage = pix.bytesperline * pix.height;
    }
    if (pix.field == V4L2_FIELD_ANY) pix.field = V4L2_FIELD_NONE;
    format = pix;
    pix.sizeimage = (pix.sizeimage + 4095) & ~4095u;
  }
  // VIDIOC_STREAMON on the output side, or the first picture written.
  void startOutputLocked() {
    readyForOutput = false;
    readyForCapture = true;
  }
  void closeLocked(bool streamedOutput) {
    if (--openCount == 0) readyForCapture = false;  // the buffers are freed
    if (streamedOutput) readyForOutput = true;
  }
};

class FakeV4L2Device final : public V4L2OutputDevice {
 public:
  explicit FakeV4L2Device(std::shared_ptr<FakeV4L2Loopback> loopback) : loopback_(std::move(loopback)) {}
  ~FakeV4L2Device() override {
    std::lock_guard lock(loopback_->mutex);
    loopback_->closeLocked(streamsOutput_);
  }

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
        caps->device_caps = l.capabilitiesLocked();
        caps->capabilities = caps->device_caps | V4L2_CAP_DEVICE_CAPS;
        return 0;
      }
      case VIDIOC_S_FMT: {
        auto* f = static_cast<v4l2_format*>(argument);
        if (f->type != V4L2_BUF_TYPE_VIDEO_OUTPUT) return fail(EINVAL);
        l.setOutputFormatLocked(f->fmt.pix);
        return 0;
      }
      case VIDIOC_G_FMT: {
        if (!l.queryErrors.empty()) return failOnce(l.queryErrors);
        static_cast<v4l2_format*>(argument)->fmt.pix = l.format;
        return 0;
      }
      case VIDIOC_S_PARM: {
        auto* p = static_cast<v4l2_streamparm*>(argument);
        const auto& t = p->parm.output.timeperframe;
        l.framesPerSecond = t.numerator ? t.denominator / t.numerator : 0;
        return 0;
      }
      case VIDIOC_STREAMON: {
        if (*static_cast<int*>(argument) != V4L2_BUF_TYPE_VIDEO_OUTPUT) return fail(EINVAL);
        streamsOutput_ = true;
        l.startOutputLocked();
        return 0;
      }
      case VIDIOC_SUBSCRIBE_EVENT: {
        auto* s = static_cast<v4l2_event_subscription*>(argument);
        if (!l.reportsReaders || s->type != V4L2LoopbackWriter::kClientUsageEvent) return fail(EINVAL);
        if (s->flags & V4L2_EVENT_SUB_FL_SEND_INITIAL) l.usageEvents.push_back(l.readers);
        return 0;
      }
      case VIDIOC_DQEVENT: {
        if (!l.queryErrors.empty()) return failOnce(l.queryErrors);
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
    if (!l.writeErrors.empty()) return failOnce(l.writeErrors);
    l.startOutputLocked();
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    l.pictures.emplace_back(bytes, bytes + size);
    return static_cast<long>(size);
  }

 private:
  static int fail(int error) {
    errno = error;
    return -1;
  }
  static int failOnce(std::deque<int>& errors) {
    const int error = errors.front();
    errors.pop_front();
    return fail(error);
  }
  std::shared_ptr<FakeV4L2Loopback> loopback_;
  bool streamsOutput_ = false;  // this opener started streaming on the output side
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
      ++l->openCount;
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
