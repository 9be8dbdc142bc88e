#include "CameraExtension/CameraExtensionV4L2Output.h"

#include "CameraExtension/CameraExtensionDeviceSource.h"
#include "CameraExtension/CameraExtensionLog.h"

namespace orvella {
namespace {

constexpr int kDefaultWidth = 1920, kDefaultHeight = 1080;

}  // namespace

std::unique_ptr<CameraExtensionV4L2Output> CameraExtensionV4L2Output::start(const std::shared_ptr<MediaIOProvider>& provider,
                                                                          std::shared_ptr<V4L2OutputDevices> devices,
                                                                          std::string* error) {
  std::unique_ptr<CameraExtensionV4L2Output> output(new CameraExtensionV4L2Output(std::move(devices)));
  auto* self = output.get();
  output->client_ = CameraExtensionLocalClient::connect(
      provider, [self](const PixelBufferRef& frame, std::uint64_t) { self->write(frame); }, error);
  if (!output->client_) return nullptr;
  output->queue_.sync([self] { self->tick(); });
  output->timer_ = std::make_unique<rt::RepeatingTimer>(output->queue_, rt::seconds(kReaderPollSeconds), [self] { self->tick(); });
  output->timer_->start();
  return output;
}

CameraExtensionV4L2Output::CameraExtensionV4L2Output(std::shared_ptr<V4L2OutputDevices> devices)
    : devices_(std::move(devices)) {}

CameraExtensionV4L2Output::~CameraExtensionV4L2Output() {
  timer_.reset();
  if (client_) client_->detach();
  queue_.sync([this] {
    if (client_) client_->stop();
    std::lock_guard lock(mutex_);
    writer_.reset();
  });
  client_.reset();
}

std::optional<std::string> CameraExtensionV4L2Output::devicePath() const {
  std::lock_guard lock(mutex_);
  if (!writer_) return std::nullopt;
  return writer_->path();
}

bool CameraExtensionV4L2Output::watching() const {
  std::lock_guard lock(mutex_);
  return watching_;
}

void CameraExtensionV4L2Output::tick() {
  std::optional<std::uint32_t> report;
  bool open = false, connected = false, reports = false;
  V4L2LoopbackWriter::Format format;
  std::string path;
  {
    std::lock_guard lock(mutex_);
    if (writer_) {
      open = true;
      report = writer_->takeReaderReports();
      connected = writer_->connected();
      reports = writer_->reportsReaders();
      format = writer_->format();
      path = writer_->path();
    }
  }
  const auto active = client_->activeSize();
  const int width = active ? active->width : kDefaultWidth, height = active ? active->height : kDefaultHeight;
  if (!open) {
    if (nextLook_ && rt::now() < *nextLook_) return;
    nextLook_ = rt::now() + rt::seconds(kLookAgainSeconds);
    this->open(width, height);
    return;
  }
  if (!connected) {
    close("the V4L2 device " + path + " went away; Orvella Camera is written to it again when it comes back");
    return;
  }
  if (report) readers_ = *report;
  const bool read = !reports || readers_ > 0;
  // A new active size: the device is opened again for it while nobody reads it (where the module
  // cannot say, whenever it is due). The module keeps the format while applications hold the
  // device, and the frames are fitted into it meanwhile; it is tried again every few seconds
  // until the device takes the size.
  const bool otherSize = width != format.width || height != format.height;
  if (!otherSize) nextSizeTry_.reset();
  if (otherSize && (!reports || readers_ == 0) && (!nextSizeTry_ || rt::now() >= *nextSizeTry_)) {
    nextSizeTry_ = rt::now() + rt::seconds(kLookAgainSeconds);
    setWatching(read);  // nobody reads, or the module cannot say: the camera stays in use then
    {
      std::lock_guard lock(mutex_);
      writer_.reset();
    }
    this->open(width, height);
    return;
  }
  setWatching(read);
}

void CameraExtensionV4L2Output::open(int width, int height) {
  std::string error;
  auto writer = V4L2LoopbackWriter::open(*devices_, kCardLabel, width, height, &error);
  if (!writer) {
    setWatching(false);
    lastWritten_.clear();
    if (error != lastReason_) cameraExtensionLog().info("Orvella Camera has no V4L2 device: %s", error.c_str());
    lastReason_ = error;
    return;
  }
  lastReason_.clear();
  const auto& f = writer->format();
  const std::string written = writer->path() + (f.format == YCbCrPictureFormat::yuy2 ? " (YUYV " : " (NV12 ") +
                              std::to_string(f.width) + "x" + std::to_string(f.height) + ")";
  if (written != lastWritten_) {
    cameraExtensionLog().info("Orvella Camera is written to the V4L2 device %s%s", written.c_str(),
                              writer->reportsReaders() ? ""
                                                       : "; its module does not say when applications read it, so "
                                                         "Orvella Camera counts as in use while the device is open");
  }
  lastWritten_ = written;
  readers_ = 0;
  const bool reports = writer->reportsReaders();
  // The placeholder at once where the device has no picture yet: with exclusive_caps=1 the module
  // offers the capture side, and applications list the device, only once one came. A device
  // applications still hold (this program restarted, or opened again for a new size) shows what
  // it showed until the next frame.
  const bool placeholder = !writer->readableAtOpen();
  {
    std::lock_guard lock(mutex_);
    writer_ = std::move(writer);
  }
  if (placeholder) writePlaceholder();
  // Read all the time where the module does not say (the next ticks take any reports).
  if (!reports) setWatching(true);
}

void CameraExtensionV4L2Output::close(const std::string& why) {
  setWatching(false);
  {
    std::lock_guard lock(mutex_);
    writer_.reset();
  }
  nextSizeTry_.reset();
  lastWritten_.clear();
  nextLook_ = rt::now() + rt::seconds(kLookAgainSeconds);
  cameraExtensionLog().info("%s", why.c_str());
}

void CameraExtensionV4L2Output::setWatching(bool watching) {
  {
    std::lock_guard lock(mutex_);
    if (watching == watching_) return;
    watching_ = watching;
  }
  if (watching) {
    const bool started = client_->start();
    cameraExtensionLog().info("%s", started ? "V4L2 client watching" : "V4L2 client watching, but the stream did not start");
  } else {
    client_->stop();
    cameraExtensionLog().info("V4L2 clients gone");
  }
}

void CameraExtensionV4L2Output::writePlaceholder() {
  std::lock_guard lock(mutex_);
  if (!writer_) return;
  auto picture = PixelBuffer::create(PixelFormat::yuv420BiPlanarVideoRange, writer_->format().width, writer_->format().height);
  if (!picture) return;
  CameraExtensionDeviceSource::drawPlaceholder(*picture);
  writer_->write(*picture);
}

void CameraExtensionV4L2Output::write(const PixelBufferRef& frame) {
  if (!frame) return;
  std::lock_guard lock(mutex_);
  if (writer_ && watching_) writer_->write(*frame);
}

}  // namespace orvella
