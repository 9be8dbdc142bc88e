#pragma once
// An ordinary capture client of a media device, as another application reads a camera: finds
// the device by its UID, starts its source stream and hands every frame to a handler on the
// reader's queue, converted to 32-bit BGRA when asked (as a capture output would).
//
// Threads: open, start and stop from any thread; the handler runs on the reader's queue, one
// frame at a time, never after stop() has returned. `mutex_` guards the handler, the frame queue
// and the pool.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/mediaio/MediaIOSystem.h"
#include "platform/runtime/Dispatch.h"

namespace orvella {

class MediaIOStreamReader : public std::enable_shared_from_this<MediaIOStreamReader> {
 public:
  using Handler = std::function<void(const VideoSampleBuffer& sample)>;

  // None when no device has the UID or it has no source stream. `outputFormat` is
  // '420v' (frames as sent) or 'BGRA'.
  static std::shared_ptr<MediaIOStreamReader> open(std::shared_ptr<MediaIOSystem> system, const std::string& deviceUID,
                                                   PixelFormat outputFormat, rt::DispatchQueue queue);
  ~MediaIOStreamReader();
  MediaIOStreamReader(const MediaIOStreamReader&) = delete;
  MediaIOStreamReader& operator=(const MediaIOStreamReader&) = delete;

  std::vector<MediaIOStreamFormat> formats() const { return system_->formats(stream_); }
  std::optional<std::int64_t> activeFormatIndex() const {
    return system_->integerProperty(stream_, MediaIOProperty::streamActiveFormatIndex);
  }
  std::int32_t start(Handler handler);
  std::int32_t stop();

 private:
  MediaIOStreamReader(std::shared_ptr<MediaIOSystem> system, MediaIOObjectID device, MediaIOObjectID stream,
                      PixelFormat outputFormat, rt::DispatchQueue queue);
  void deliver();
  std::optional<VideoSampleBuffer> converted(const VideoSampleBuffer& sample);

  const std::shared_ptr<MediaIOSystem> system_;
  const MediaIOObjectID device_;
  const MediaIOObjectID stream_;
  const PixelFormat outputFormat_;
  const rt::DispatchQueue queue_;

  std::mutex mutex_;
  std::shared_ptr<MediaIOBufferQueue> frames_;
  Handler handler_;
  std::shared_ptr<PixelBufferPool> pool_;
};

}  // namespace orvella
