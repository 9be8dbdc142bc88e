#include "platform/pipewire/PipeWireVideoSource.h"

#include "platform/pipewire/CameraFormatOffer.h"

#include <spa/buffer/meta.h>
#include <spa/node/command.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/pod/filter.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace orvella::pipewire {
namespace {

spa_video_format spaFormat(YCbCrPictureFormat format) {
  switch (format) {
    case YCbCrPictureFormat::nv12: return SPA_VIDEO_FORMAT_NV12;
    case YCbCrPictureFormat::i420: return SPA_VIDEO_FORMAT_I420;
    case YCbCrPictureFormat::yuy2: return SPA_VIDEO_FORMAT_YUY2;
  }
  return SPA_VIDEO_FORMAT_UNKNOWN;
}

// Every format, size and rate offered for frames of width × height, as EnumFormat params: one
// per format and size (the rates a choice), formats in turn, the frames' own size first. The first
// param is what a client gets that does not ask; and clients that read only each param's default
// values (the V4L2 emulation) still see every format and size.
struct OfferedFormats {
  alignas(8) std::uint8_t bytes[8192];
  std::vector<const spa_pod*> params;

  OfferedFormats(const OfferedFormats&) = delete;
  OfferedFormats& operator=(const OfferedFormats&) = delete;

  OfferedFormats(int width, int height) {
    spa_pod_builder_init(&builder, bytes, sizeof bytes);
    const auto sizes = offeredCameraSizes(width, height);
    for (YCbCrPictureFormat format : kCameraFormats) {
      for (const CameraPictureSize& size : sizes) {
        spa_pod_frame object{}, choice{};
        spa_pod_builder_push_object(&builder, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
        spa_rectangle rectangle{static_cast<std::uint32_t>(size.width), static_cast<std::uint32_t>(size.height)};
        spa_pod_builder_add(&builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
                            SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format, SPA_POD_Id(spaFormat(format)),
                            SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&rectangle), 0);
        spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_framerate, 0);
        spa_pod_builder_push_choice(&builder, &choice, SPA_CHOICE_Enum, 0);
        spa_pod_builder_fraction(&builder, static_cast<std::uint32_t>(kCameraFrameRates[0]), 1);
        for (int rate : kCameraFrameRates) spa_pod_builder_fraction(&builder, static_cast<std::uint32_t>(rate), 1);
        spa_pod_builder_pop(&builder, &choice);
        if (auto* param = static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &object))) params.push_back(param);
      }
    }
  }

  // A format param without content, in place of the last one negotiated: PipeWire 0.3.65's stream
  // keeps its last format among the node's params when the format is cleared (only its port's
  // params are published again), and its V4L2 emulation gives every V4L2 application the node's
  // format, when it has one, whatever size it asks for. Every client passes over a format without
  // content; a new link negotiates from the offer as before.
  void addEmptyFormat() {
    spa_pod_frame object{};
    spa_pod_builder_push_object(&builder, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_Format);
    if (auto* param = static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &object))) params.push_back(param);
  }

  spa_pod_builder builder{};
};

// Buffers for the watchers, at most: GStreamer's pipewiresrc asks for 8 at least, and each holds a
// whole picture (3 MB at 1080p), all of them memory the session allocates for the node.
constexpr std::int32_t kBuffers = 8;

// A frame due within a quarter of the interval counts as due (senders' clocks jitter).
constexpr std::uint64_t kDueSlackDivisor = 4;

}  // namespace

std::unique_ptr<PipeWireVideoSource> PipeWireVideoSource::make(std::shared_ptr<PipeWireConnection> connection,
                                                               Description description, rt::DispatchQueue queue,
                                                               WatchedChanged watchedChanged, std::string* error) {
  std::unique_ptr<PipeWireVideoSource> source(
      new PipeWireVideoSource(std::move(connection), std::move(description), std::move(queue), std::move(watchedChanged)));
  if (!source->connect(error)) return nullptr;
  return source;
}

PipeWireVideoSource::PipeWireVideoSource(std::shared_ptr<PipeWireConnection> connection, Description description,
                                         rt::DispatchQueue queue, WatchedChanged watchedChanged)
    : connection_(std::move(connection)),
      description_(std::move(description)),
      queue_(std::move(queue)),
      watchedChanged_(std::move(watchedChanged)) {}

PipeWireVideoSource::~PipeWireVideoSource() {
  PipeWireConnection::Lock lock(*connection_);
  links_.reset();
  if (!stream_) return;
  spa_hook_remove(&listener_);
  pw_stream_destroy(stream_);
}

bool PipeWireVideoSource::connect(std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  PipeWireConnection::Lock lock(*connection_);
  pw_properties* props = pw_properties_new(
      PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_CLASS, description_.mediaClass.c_str(), PW_KEY_NODE_NAME,
      description_.name.c_str(), PW_KEY_NODE_DESCRIPTION, description_.description.c_str(), PW_KEY_NODE_NICK,
      description_.description.c_str(), nullptr);
  if (props && description_.mediaClass == kCameraClass) {
    pw_properties_set(props, PW_KEY_MEDIA_TYPE, "Video");
    pw_properties_set(props, PW_KEY_MEDIA_ROLE, "Camera");
  }
  stream_ = pw_stream_new(connection_->core(), description_.description.c_str(), props);
  if (!stream_) return fail("cannot make the PipeWire stream of " + description_.name);
  static const pw_stream_events events = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = &PipeWireVideoSource::onStateChanged;
    e.param_changed = &PipeWireVideoSource::onParamChanged;
    e.io_changed = &PipeWireVideoSource::onIoChanged;
    e.process = &PipeWireVideoSource::onProcess;
    return e;
  }();
  pw_stream_add_listener(stream_, &listener_, &events, this);
  offeredWidth_ = wantedWidth_ = description_.width;
  offeredHeight_ = wantedHeight_ = description_.height;
  const auto offer = std::make_unique<OfferedFormats>(offeredWidth_, offeredHeight_);
  // A driver: every frame sent runs the watchers' graph (no process on the real-time thread, the
  // copy runs in the sender's trigger).
  const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS);
  const int result = pw_stream_connect(stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, offer->params.data(),
                                       static_cast<std::uint32_t>(offer->params.size()));
  if (result < 0) return fail("cannot connect the PipeWire stream of " + description_.name + ": " + std::strerror(-result));
  PipeWireNodeLinks::Node node;
  node.id = [this] { return stream_ ? pw_stream_get_node_id(stream_) : SPA_ID_INVALID; };
  node.accepts = [this](const spa_pod* clientFormat) {
    auto intersects = [&](const spa_pod* ours) {
      alignas(8) std::uint8_t common[4096];
      spa_pod_builder builder{};
      spa_pod_builder_init(&builder, common, sizeof common);
      spa_pod* result = nullptr;
      return spa_pod_filter(&builder, &result, clientFormat, ours) >= 0;
    };
    // While someone watches, the port has its format: a new client gets that one or none.
    if (watched_.load()) {
      if (negotiatedParam_.empty()) return true;  // not known here: PipeWire decides
      return intersects(static_cast<const spa_pod*>(static_cast<const void*>(negotiatedParam_.data())));
    }
    const auto offer = std::make_unique<OfferedFormats>(offeredWidth_, offeredHeight_);
    return std::any_of(offer->params.begin(), offer->params.end(), intersects);
  };
  node.message = [this](const std::string& reason) {
    if (watched_.load() && !negotiatedText_.empty()) {
      return description_.description + " is being watched in " + negotiatedText_ +
             "; a second watcher gets that format or none (" + reason + ")";
    }
    return description_.description + " offers " + describeCameraOffer(offeredWidth_, offeredHeight_) + " (" + reason + ")";
  };
  node.lastLinkGone = [this] { suspendLocked(); };
  node.linkFailed = description_.linkFailed;
  links_ = std::make_unique<PipeWireNodeLinks>(connection_, std::move(node));
  return true;
}

std::uint64_t PipeWireVideoSource::requestsRefused() const {
  PipeWireConnection::Lock lock(*connection_);
  return links_ ? links_->refused() : 0;
}


void PipeWireVideoSource::onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char*) {
  auto* self = static_cast<PipeWireVideoSource*>(data);
  self->nodeID_ = pw_stream_get_node_id(self->stream_);  // bound on its way to PAUSED
  const bool watched = state == PW_STREAM_STATE_STREAMING;
  if (self->watched_.exchange(watched) == watched) return;
  // A new watcher starts with the next frame sent, never with one from an earlier watch.
  self->latest_.reset();
  self->fresh_ = false;
  self->shownTime_ = 0;
  if (!watched) self->applyOfferLocked();
  if (self->watchedChanged_) {
    self->queue_.async([changed = self->watchedChanged_, watched] { changed(watched); });
  }
}

void PipeWireVideoSource::onIoChanged(void* data, std::uint32_t id, void* area, std::uint32_t) {
  if (id == SPA_IO_Position) static_cast<PipeWireVideoSource*>(data)->inGraph_ = area != nullptr;
}

void PipeWireVideoSource::onParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
  auto* self = static_cast<PipeWireVideoSource*>(data);
  if (id != SPA_PARAM_Format) return;
  self->writer_.reset();
  self->negotiatedParam_.clear();
  self->negotiatedText_.clear();
  self->hasFormat_ = param != nullptr;
  if (!param) {  // suspended: the buffers are gone
    self->negotiated_ = {};
    self->publishOfferLocked(true);
    if (self->description_.formatCleared) self->description_.formatCleared();
    return;
  }
  spa_video_info_raw info{};
  if (spa_format_video_raw_parse(param, &info) < 0) return;
  YCbCrPictureFormat format;
  switch (info.format) {
    case SPA_VIDEO_FORMAT_NV12: format = YCbCrPictureFormat::nv12; break;
    case SPA_VIDEO_FORMAT_I420: format = YCbCrPictureFormat::i420; break;
    case SPA_VIDEO_FORMAT_YUY2: format = YCbCrPictureFormat::yuy2; break;
    default: return;  // never offered
  }
  self->negotiated_ = YCbCrPictureLayout::packed(format, static_cast<int>(info.size.width), static_cast<int>(info.size.height));
  self->frameInterval_ = info.framerate.num > 0 ? 1'000'000'000ull * info.framerate.denom / info.framerate.num : 0;
  const auto* bytes = static_cast<const std::uint8_t*>(static_cast<const void*>(param));
  self->negotiatedParam_.assign(bytes, bytes + SPA_POD_SIZE(param));
  self->negotiatedText_ = std::string(toString(format)) + " at " + std::to_string(info.size.width) + "x" +
                          std::to_string(info.size.height) +
                          (info.framerate.denom > 0 ? ", " + std::to_string(info.framerate.num / info.framerate.denom) + " fps" : "");
  self->shownTime_ = 0;
  std::uint8_t podBuffer[1024];
  spa_pod_builder builder{};
  spa_pod_builder_init(&builder, podBuffer, sizeof podBuffer);
  const spa_pod* params[2];
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
      SPA_POD_CHOICE_RANGE_Int(kBuffers, 2, kBuffers), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
      SPA_POD_Int(static_cast<std::int32_t>(self->negotiated_.bytes)), SPA_PARAM_BUFFERS_stride,
      SPA_POD_Int(static_cast<std::int32_t>(self->negotiated_.stride[0]))));
  params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
      SPA_PARAM_META_size, SPA_POD_Int(static_cast<std::int32_t>(sizeof(spa_meta_header)))));
  pw_stream_update_params(self->stream_, params, 2);
}

void PipeWireVideoSource::offer(int width, int height) {
  if (width <= 0 || height <= 0) return;
  PipeWireConnection::Lock lock(*connection_);
  if (stream_) offerLocked(width, height);
}

void PipeWireVideoSource::offerLocked(int width, int height) {
  wantedWidth_ = width;
  wantedHeight_ = height;
  // A format change would renegotiate the watchers' links in mid-stream.
  if (!watched_.load()) applyOfferLocked();
}

void PipeWireVideoSource::applyOfferLocked() {
  if (!stream_ || (wantedWidth_ == offeredWidth_ && wantedHeight_ == offeredHeight_)) return;
  offeredWidth_ = wantedWidth_;
  offeredHeight_ = wantedHeight_;
  publishOfferLocked();
}

void PipeWireVideoSource::publishOfferLocked(bool clearFormat) {
  if (!stream_) return;
  auto offer = std::make_unique<OfferedFormats>(offeredWidth_, offeredHeight_);
  if (clearFormat) offer->addEmptyFormat();
  pw_stream_update_params(stream_, offer->params.data(), static_cast<std::uint32_t>(offer->params.size()));
}

void PipeWireVideoSource::suspendLocked() {
  // As the session manager does after some seconds. A client that leaves holding buffers (the
  // V4L2 emulation does) never gives them back, and a next watcher that reused the node's other
  // buffers would wait for ever; suspended, the node negotiates afresh for it.
  if (!stream_ || watched_.load()) return;
  auto* registry = pw_core_get_registry(connection_->core(), PW_VERSION_REGISTRY, 0);
  if (!registry) return;
  if (auto* node = static_cast<pw_node*>(
          pw_registry_bind(registry, pw_stream_get_node_id(stream_), PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0))) {
    const spa_command suspend = SPA_NODE_COMMAND_INIT(SPA_NODE_COMMAND_Suspend);
    pw_node_send_command(node, &suspend);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(node));
  }
  pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
}

bool PipeWireVideoSource::dueLocked(std::uint64_t presentationNanoseconds) const {
  if (frameInterval_ == 0 || shownTime_ == 0 || presentationNanoseconds <= shownTime_) return true;
  return presentationNanoseconds - shownTime_ >= frameInterval_ - frameInterval_ / kDueSlackDivisor;
}

void PipeWireVideoSource::send(const PixelBufferRef& frame, std::uint64_t presentationNanoseconds) {
  if (!frame || frame->format() != PixelFormat::yuv420BiPlanarVideoRange || frame->planeCount() != 2) return;
  PipeWireConnection::Lock lock(*connection_);
  if (!stream_) return;
  offerLocked(frame->width(), frame->height());
  latest_ = frame;
  latestTime_ = presentationNanoseconds;
  fresh_ = true;
  if (watched_.load() && dueLocked(presentationNanoseconds) && pw_stream_is_driving(stream_)) {
    pw_stream_trigger_process(stream_);
  }
}

void PipeWireVideoSource::onProcess(void* data) { static_cast<PipeWireVideoSource*>(data)->process(); }

void PipeWireVideoSource::process() {
  if (!fresh_ || !latest_ || !dueLocked(latestTime_)) return;
  if (negotiated_.bytes == 0) return;  // no buffers yet
  pw_buffer* buffer = pw_stream_dequeue_buffer(stream_);
  if (!buffer) return;  // every buffer is with the watchers: this frame is dropped
  spa_buffer* b = buffer->buffer;
  spa_data& d = b->datas[0];
  // The watchers' format and size, whatever the frame's.
  if (d.data && d.maxsize >= negotiated_.bytes) {
    if (!writer_ || writer_->sourceWidth() != latest_->width() || writer_->sourceHeight() != latest_->height()) {
      writer_ = std::make_unique<YCbCrPictureWriter>(latest_->width(), latest_->height(), negotiated_);
    }
    writer_->write(*latest_, static_cast<std::uint8_t*>(d.data));
    d.chunk->offset = 0;
    d.chunk->stride = static_cast<std::int32_t>(negotiated_.stride[0]);
    d.chunk->size = static_cast<std::uint32_t>(negotiated_.bytes);
    if (auto* header = static_cast<spa_meta_header*>(spa_buffer_find_meta_data(b, SPA_META_Header, sizeof(spa_meta_header)))) {
      header->pts = static_cast<std::int64_t>(latestTime_);
      header->flags = 0;
      header->seq = sequence_++;
      header->dts_offset = 0;
    }
    fresh_ = false;
    shownTime_ = latestTime_;
    delivered_.fetch_add(1);
  } else {
    d.chunk->size = 0;
  }
  pw_stream_queue_buffer(stream_, buffer);
}

}  // namespace orvella::pipewire
