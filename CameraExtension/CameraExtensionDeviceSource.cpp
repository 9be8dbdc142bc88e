/*
 * Builds the public camera device and the hidden feeder device, each with one stream that offers
 * the three table sizes, and runs everything that moves frames between them. A sink-stream start
 * makes that client the consumed one and starts a consume chain: consumeBuffer asks the sink
 * stream for a sample, consumed retimes it, forwards it to the source stream when anyone watches,
 * reports the output, and calls consumeBuffer again. Each chain carries an id, so a chain whose
 * client is no longer the consumed one ends at its next step. While source clients exist, a 30 Hz
 * timer sends a drawn placeholder frame whenever no sink frame arrived in the last second. A sink
 * frame whose size matches a table entry switches the active format and the placeholder pool.
 */
#include "CameraExtension/CameraExtensionDeviceSource.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "CameraExtension/CameraExtensionConstants.h"
#include "CameraExtension/CameraExtensionFeederDeviceSource.h"
#include "CameraExtension/CameraExtensionLog.h"
#include "CameraExtension/CameraExtensionSinkStreamSource.h"
#include "CameraExtension/CameraExtensionStreamSource.h"
#include "platform/text/TextLine.h"

namespace orvella {
namespace {

namespace C = CameraExtensionConstants;

constexpr auto kSinkRetryDelay = std::chrono::milliseconds(10);
// Seconds without a sink frame before the timer starts sending placeholders again.
constexpr double kPlaceholderAfterSeconds = 1.0;
constexpr std::uint8_t kPlaceholderLuma = 40;
// In 8-bit YCbCr, 128 on both chroma channels means no colour, so the fill is a dark grey.
constexpr std::uint8_t kPlaceholderChroma = 128;
constexpr double kPlaceholderTextGrey = 0.62;

// Host time in whole nanoseconds; zero or negative times give 0.
std::uint64_t nanoseconds(const MediaTime& hostTime) {
  // Host time in nanoseconds: seconds x 1e9, truncated.
  if (hostTime.timescale == 1'000'000'000) return hostTime.value > 0 ? static_cast<std::uint64_t>(hostTime.value) : 0;
  // Any other timescale goes through seconds as a double; for example value 3 at timescale 2 is
  // 1.5 s, which gives 1'500'000'000.
  const double ns = hostTime.seconds() * 1e9;
  return ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
}

}  // namespace

// The constructor is private and the object must live in a shared_ptr, because timers and consume
// completions capture weak_from_this.
std::shared_ptr<CameraExtensionDeviceSource> CameraExtensionDeviceSource::create(const std::string& localizedName) {
  return std::shared_ptr<CameraExtensionDeviceSource>(new CameraExtensionDeviceSource(localizedName));
}

CameraExtensionDeviceSource::CameraExtensionDeviceSource(const std::string& localizedName)
    : timerQueue_("dev.tessaly.orvella.cameraext.placeholder-timer", rt::QoS::userInteractive) {
  // One description per table entry, in table order, so videoDescriptions_[i] and
  // streamFormats_[i] both describe resolutions[i].
  for (const auto& r : C::resolutions) {
    auto description = VideoFormatDescription::make(PixelFormat::yuv420BiPlanarVideoRange, r.width, r.height);
    if (!description) fatalError(cameraExtensionLog(), "CameraExtension: unable to create video format description");
    videoDescriptions_.push_back(*description);
  }
  for (const auto& d : videoDescriptions_) {
    // The minimum and maximum frame durations are both 1/30 s, so each format offers exactly 30
    // fps.
    streamFormats_.push_back(MediaIOStreamFormat{d, C::frameDuration, C::frameDuration, {}});
  }
  // Matches the default activeResolutionIndex_ of 1 (1920x1080); the object is not shared yet, so
  // stateLock_ is not needed.
  rebuildBufferPool(1);

  device_ = std::make_shared<MediaIODevice>(localizedName, C::deviceID, std::string(C::cameraDeviceUID), *this);
  feederDeviceSource_ = std::make_shared<CameraExtensionFeederDeviceSource>();
  feederDevice_ = std::make_shared<MediaIODevice>("Orvella Camera Feeder", C::feederDeviceID,
                                                  std::string(C::feederDeviceUID), *feederDeviceSource_);
  // Both streams get the same format list; the source stream belongs to the camera device, the
  // sink stream to the feeder device.
  sourceStreamSource_ = std::make_shared<CameraExtensionStreamSource>("Orvella Camera Video", C::sourceStreamID,
                                                                      streamFormats_, device_, *this);
  sinkStreamSource_ = std::make_shared<CameraExtensionSinkStreamSource>("Orvella Camera Sink", C::sinkStreamID,
                                                                        streamFormats_, feederDevice_, *this);
  MediaIOStatus status = device_->addStream(sourceStreamSource_->stream());
  // The sink stream is added only if the source stream was, and either failure stops the process.
  if (status.ok()) status = feederDevice_->addStream(sinkStreamSource_->stream());
  if (!status.ok()) fatalError(cameraExtensionLog(), "CameraExtension: failed to add streams: " + status.description());
}

// The timer is taken out under the lock and cancelled after it is released, keeping the rule that
// no timer is cancelled with stateLock_ held.
CameraExtensionDeviceSource::~CameraExtensionDeviceSource() {
  std::shared_ptr<DispatchTimer> timer;
  {
    std::lock_guard lock(stateLock_);
    timer.swap(timer_);
  }
  if (timer) timer->cancel();
}

MediaIOPropertySet CameraExtensionDeviceSource::availableProperties() const { return cameraExtensionDeviceProperties(); }

MediaIOPropertyValues CameraExtensionDeviceSource::deviceProperties(const MediaIOPropertySet& properties) {
  return answerDeviceProperties(properties, "Orvella Virtual Camera");
}

// Every value is accepted and none is applied.
MediaIOStatus CameraExtensionDeviceSource::setDeviceProperties(const MediaIOPropertyValues&) {
  return MediaIOStatus::success();
}

std::int64_t CameraExtensionDeviceSource::activeResolutionIndex() const {
  std::lock_guard lock(stateLock_);
  return activeResolutionIndex_;
}

// ---- Source stream -------------------------------------------------------------------------

void CameraExtensionDeviceSource::startSourceStreaming() {
  std::shared_ptr<DispatchTimer> started, replaced;
  {
    // The timer is swapped in the same step as the count changes, so a stop that races this
    // start can only take this timer out when it also leaves the count at 0.
    std::lock_guard lock(stateLock_);
    // Only the change from 0 to 1 client makes a timer; further clients share it.
    if (++sourceClientCount_ == 1) {
      started = makePlaceholderTimer();
      replaced = std::exchange(timer_, started);
    }
  }
  // Cancel and resume happen outside the lock; any timer still held is cancelled before the new
  // one begins ticking.
  if (replaced) replaced->cancel();
  if (started) started->resume();
  cameraExtensionLog().info("Source stream started; clients now consuming");
}

void CameraExtensionDeviceSource::stopSourceStreaming() {
  std::shared_ptr<DispatchTimer> stopped;
  {
    std::lock_guard lock(stateLock_);
    // An unmatched stop leaves the count at 0 instead of wrapping.
    if (sourceClientCount_ > 0) --sourceClientCount_;
    if (sourceClientCount_ == 0) stopped = std::exchange(timer_, nullptr);
  }
  if (stopped) stopped->cancel();
  cameraExtensionLog().info("Source stream stopped");
}

// ---- Sink stream ---------------------------------------------------------------------------

CameraExtensionDeviceSource::SinkClient* CameraExtensionDeviceSource::findSinkClientLocked(const MediaIOClientRef& client) {
  // Clients are matched by equality of their references; each client has at most one entry.
  for (auto& c : sinkClients_) {
    if (c.client == client) return &c;
  }
  return nullptr;
}

// Every call makes the entry the consumed client, but a new chain starts only when the entry has
// none, so no client ever runs two chains. Chain ids come from the same counter as lastStart, so
// they are never 0 and never reused; for example with sinkOrder_ at 4, a start sets lastStart 5
// and the chain 6.
std::uint64_t CameraExtensionDeviceSource::adoptSinkClientLocked(SinkClient& entry) {
  sinkClient_ = entry.client;
  if (entry.chain != 0) return 0;
  entry.chain = ++sinkOrder_;
  return entry.chain;
}

void CameraExtensionDeviceSource::startSinkStreaming(const MediaIOClientRef& client) {
  std::uint64_t chain;
  {
    std::lock_guard lock(stateLock_);
    // A repeated start by the same client raises both the total and the entry's own start count,
    // so each start needs its own stop.
    ++sinkClientCount_;
    SinkClient* entry = findSinkClientLocked(client);
    if (!entry) entry = &sinkClients_.emplace_back(SinkClient{client});
    ++entry->starts;
    // The latest start always wins: an earlier consumed client's chain ends at its next
    // consumeBuffer step because sinkClient_ no longer names it.
    entry->lastStart = ++sinkOrder_;
    chain = adoptSinkClientLocked(*entry);
  }
  cameraExtensionLog().info("Sink stream started; consuming frames from container app");
  // One consume chain per client: a client that already has one keeps it.
  if (chain) consumeBuffer(client, chain);
}

void CameraExtensionDeviceSource::stopSinkStreaming(const MediaIOClientRef& client) {
  MediaIOClientRef next;
  std::uint64_t chain = 0;
  {
    std::lock_guard lock(stateLock_);
    // A stop from a client with no entry changes nothing.
    if (SinkClient* entry = findSinkClientLocked(client); entry && sinkClientCount_ > 0) {
      --sinkClientCount_;
      // The entry is removed only when its own starts reach zero.
      if (--entry->starts == 0) {
        std::erase_if(sinkClients_, [&](const SinkClient& c) { return c.client == client; });
        if (sinkClient_ == client) {
          // The client that started before it takes over, so its frames keep flowing.
          sinkClient_ = nullptr;
          auto latest = std::max_element(sinkClients_.begin(), sinkClients_.end(),
                                         [](const SinkClient& a, const SinkClient& b) { return a.lastStart < b.lastStart; });
          if (latest != sinkClients_.end()) {
            // If the new client's old chain has not yet ended, for example its consume request is
            // still pending, adopt returns 0 and that chain simply continues, since consumeBuffer
            // will now find its client current.
            chain = adoptSinkClientLocked(*latest);
            next = latest->client;
          }
        }
      }
    }
    // With no sink clients left, the last-frame time is cleared, so placeholders resume on the
    // next tick without waiting out the one-second gap.
    if (sinkClientCount_ == 0) {
      sinkClient_ = nullptr;
      lastSinkFrameTime_.reset();
    }
  }
  cameraExtensionLog().info("Sink stream stopped");
  // The chain starts outside the lock because consumeBuffer takes stateLock_ itself.
  if (chain) consumeBuffer(next, chain);
}

void CameraExtensionDeviceSource::consumeBuffer(const MediaIOClientRef& client, std::uint64_t chain) {
  {
    std::lock_guard lock(stateLock_);
    SinkClient* entry = findSinkClientLocked(client);
    const bool current = entry && entry->chain == chain;
    // A chain goes on only while its client is the consumed one and the chain is still that
    // client's current chain.
    if (sinkClientCount_ == 0 || !sinkClient_ || sinkClient_ != client || !current) {
      // The chain ends; its client gets a new one if it is consumed again.
      if (current) entry->chain = 0;
      return;
    }
  }
  // The completion holds only a weak reference, so a consume that completes after the source is
  // destroyed does nothing.
  std::weak_ptr<CameraExtensionDeviceSource> weak = weak_from_this();
  sinkStreamSource_->stream()->consumeSampleBuffer(
      client, [weak, client, chain](std::optional<VideoSampleBuffer> sample, std::uint64_t sequenceNumber, std::uint32_t,
                                    bool, const MediaIOStatus&) {
        if (auto self = weak.lock()) self->consumed(client, chain, std::move(sample), sequenceNumber);
      });
}

void CameraExtensionDeviceSource::consumed(const MediaIOClientRef& client, std::uint64_t chain,
                                           std::optional<VideoSampleBuffer> sample, std::uint64_t sequenceNumber) {
  // No sample yet: try again in 10 ms on timerQueue_ with the same chain, and consumeBuffer checks
  // again whether that chain may still run.
  if (!sample) {
    std::weak_ptr<CameraExtensionDeviceSource> weak = weak_from_this();
    timerQueue_.asyncAfter(kSinkRetryDelay, [weak, client, chain] {
      if (auto self = weak.lock()) self->consumeBuffer(client, chain);
    });
    return;
  }
  // One arrival time serves as both the forwarded sample's presentation time and the host time
  // sent with it.
  const MediaTime arrival = hostTimeNow();
  const std::uint64_t hostTime = nanoseconds(arrival);
  // The size is noted before forwarding, so a frame of a new table size is sent after the active
  // format has already switched.
  if (sample->imageBuffer) noteSinkFrameDimensions(sample->imageBuffer->width(), sample->imageBuffer->height());
  std::uint32_t watchers;
  {
    std::lock_guard lock(stateLock_);
    // Recording the frame holds the placeholders back for kPlaceholderAfterSeconds.
    lastSinkFrameTime_ = rt::now();
    watchers = sourceClientCount_;
  }
  if (watchers > 0) {
    std::optional<VideoSampleBuffer> out = retimed(*sample, arrival);
    // If the sample cannot be retimed, it is forwarded with its own timing.
    sourceStreamSource_->stream()->send(out ? *out : *sample, kMediaIODiscontinuityNone, hostTime);
  }
  // The sink stream learns of each consumed sequence number even when no one watches the source
  // stream.
  sinkStreamSource_->stream()->notifyScheduledOutputChanged(MediaIOScheduledOutput{sequenceNumber, hostTime});
  consumeBuffer(client, chain);
}

// Wraps the same image in a new sample with a 1/30 s duration, presented at `time` and with no
// decode time.
std::optional<VideoSampleBuffer> CameraExtensionDeviceSource::retimed(const VideoSampleBuffer& sample,
                                                                      const MediaTime& time) {
  const PixelBufferRef& image = sample.imageBuffer;
  if (!image) return std::nullopt;
  std::optional<VideoFormatDescription> description;
  {
    std::lock_guard lock(stateLock_);
    // Only the size decides whether the cached description is reused.
    if (forwardFormatDescription_ && (forwardFormatDescription_->width != image->width() ||
                                      forwardFormatDescription_->height != image->height())) {
      forwardFormatDescription_.reset();
    }
    if (!forwardFormatDescription_) forwardFormatDescription_ = VideoFormatDescription::forImageBuffer(*image);
    description = forwardFormatDescription_;
  }
  // No description could be made for this image, so the caller falls back to the original sample.
  if (!description) return std::nullopt;
  return createSampleBufferForImageBuffer(image, *description, SampleTiming{C::frameDuration, time, MediaTime::invalid()});
}

// Only sizes in the table switch the format; for example 3840x2160 gives index 2, while 640x480
// changes nothing.
void CameraExtensionDeviceSource::noteSinkFrameDimensions(std::int32_t width, std::int32_t height) {
  auto match = std::find_if(C::resolutions.begin(), C::resolutions.end(),
                            [&](const C::Resolution& r) { return r.width == width && r.height == height; });
  if (match == C::resolutions.end()) return;
  const std::int64_t index = match - C::resolutions.begin();
  {
    std::lock_guard lock(stateLock_);
    if (index == activeResolutionIndex_) return;
    activeResolutionIndex_ = index;
    // The rebuild happens under the lock so a placeholder tick never reads a pool that does not
    // match activeResolutionIndex_.
    rebuildBufferPool(index);
  }
  // The system is told of the new active format outside the lock.
  sourceStreamSource_->stream()->notifyPropertiesChanged({{MediaIOProperty::streamActiveFormatIndex, index}});
  // A sender that alternates sizes would switch on every frame.
  std::uint64_t held = 0;
  if (resolutionSwitchLog_.allow(&held)) {
    cameraExtensionLog().info("Active resolution switched to %ldx%ld (index %ld)", static_cast<long>(width),
                              static_cast<long>(height), static_cast<long>(index));
    if (held) cameraExtensionLog().info("(%llu more resolution switches not logged)", static_cast<unsigned long long>(held));
  }
}

void CameraExtensionDeviceSource::rebuildBufferPool(std::int64_t index) {
  // The index must be within the table; create returns no pool for a size no buffer can have, and
  // the placeholder tick checks for that.
  const auto& r = C::resolutions[static_cast<std::size_t>(index)];
  bufferPool_ = CameraExtensionBufferPool::create(r.width, r.height);
}

// ---- Placeholder frames --------------------------------------------------------------------

std::shared_ptr<DispatchTimer> CameraExtensionDeviceSource::makePlaceholderTimer() {
  auto timer = DispatchTimer::make(timerQueue_);
  // The first tick comes at once, then one every 33'333'333 ns (1e9 / 30, truncated).
  timer->schedule(rt::Duration::zero(), std::chrono::duration_cast<rt::Duration>(std::chrono::nanoseconds(1'000'000'000 / 30)),
                  std::chrono::milliseconds(5));
  std::weak_ptr<CameraExtensionDeviceSource> weak = weak_from_this();
  timer->setEventHandler([weak] {
    if (auto self = weak.lock()) self->emitPlaceholderFrameIfNeeded();
  });
  return timer;
}

// The shared state is read in one locked step, and all later work uses that snapshot without the
// lock.
void CameraExtensionDeviceSource::emitPlaceholderFrameIfNeeded() {
  std::uint32_t watchers;
  rt::TimePoint now;
  std::optional<rt::TimePoint> last;
  std::shared_ptr<CameraExtensionBufferPool> pool;
  VideoFormatDescription description;
  {
    std::lock_guard lock(stateLock_);
    watchers = sourceClientCount_;
    now = rt::now();
    last = lastSinkFrameTime_;
    pool = bufferPool_;
    description = videoDescriptions_[static_cast<std::size_t>(activeResolutionIndex_)];
  }
  if (watchers == 0) return;
  // For example, a sink frame 0.4 s ago means no placeholder; 1.0 s or more means one is sent.
  if (last && rt::secondsBetween(*last, now) < kPlaceholderAfterSeconds) return;
  if (!pool) return;
  std::int32_t status = CameraExtensionBufferPool::kSuccess;
  // Fails once five buffers from this pool are still held, by the stream or its clients.
  PixelBufferRef buffer = pool->createPixelBuffer(kBufferAllocationThreshold, status);
  if (!buffer) {
    // Repeats on every tick while the buffers are held downstream.
    std::uint64_t held = 0;
    if (allocationFailureLog_.allow(&held)) {
      cameraExtensionLog().error("Placeholder pixel buffer allocation failed (%d)", status);
      if (held) cameraExtensionLog().error("(%llu more allocation failures not logged)", static_cast<unsigned long long>(held));
    }
    return;
  }
  drawPlaceholder(*buffer);
  const MediaTime hostTime = hostTimeNow();
  auto sample =
      createSampleBufferForImageBuffer(buffer, description, SampleTiming{C::frameDuration, hostTime, MediaTime::invalid()});
  if (!sample) return;
  sourceStreamSource_->stream()->send(*sample, kMediaIODiscontinuityNone, nanoseconds(hostTime));
}

void CameraExtensionDeviceSource::drawPlaceholder(PixelBuffer& buffer) {
  // Needs the two planes of a bi-planar buffer; anything else is left untouched.
  if (buffer.planeCount() < 2) return;
  std::uint8_t* luma = buffer.baseAddress(0);
  std::uint8_t* chroma = buffer.baseAddress(1);
  const int width = buffer.planeWidth(0), height = buffer.planeHeight(0);
  const std::size_t lumaRow = buffer.bytesPerRow(0), chromaRow = buffer.bytesPerRow(1);
  // Fills whole rows, padding included; the chroma plane uses its own row size and height.
  std::memset(luma, kPlaceholderLuma, lumaRow * static_cast<std::size_t>(height));
  std::memset(chroma, kPlaceholderChroma, chromaRow * static_cast<std::size_t>(buffer.planeHeight(1)));
  auto line = TextLine::make("Orvella", "Helvetica-Bold", 56);
  if (!line) return;
  const TextLine::Bounds& bounds = line->glyphPathBounds();
  // The text is centred on the luma plane; for example, bounds 300 wide in a 1920-wide buffer put
  // x at 810.
  const double x = (width - bounds.width) * 0.5;
  const double y = (height - bounds.height) * 0.5;
  // Only luma is drawn, so the text has no colour.
  line->draw(luma, width, height, lumaRow, x, y, kPlaceholderTextGrey);
}

}  // namespace orvella
