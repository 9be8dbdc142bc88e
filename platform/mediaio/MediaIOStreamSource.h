#pragma once
// What a stream's owner answers for the stream (implemented by the extension).
//
// Threads: the layer calls these on its own threads, possibly concurrently, except that for one
// stream authorizedToStartStream() and the startStream() that follows it, and stopStream(), are
// never called at the same time: the client an authorisation names is the client that starts.
// startStream() and stopStream() come once per client start and stop: a client that starts twice
// is started once, a client that stops what it never started is refused by the layer, and the
// streams a client started are stopped when it disconnects.
#include <vector>

#include "platform/mediaio/MediaIOClient.h"
#include "platform/mediaio/MediaIOProperty.h"
#include "platform/mediaio/MediaIOStreamFormat.h"

namespace orvella {

class MediaIOStreamSource {
 public:
  virtual ~MediaIOStreamSource() = default;
  virtual std::vector<MediaIOStreamFormat> formats() const = 0;
  virtual MediaIOPropertySet availableProperties() const = 0;
  virtual MediaIOPropertyValues streamProperties(const MediaIOPropertySet& properties) = 0;
  virtual MediaIOStatus setStreamProperties(const MediaIOPropertyValues& values) = 0;
  virtual bool authorizedToStartStream(const MediaIOClientRef& client) = 0;
  virtual MediaIOStatus startStream(const MediaIOClientRef& client) = 0;
  virtual MediaIOStatus stopStream(const MediaIOClientRef& client) = 0;
};

}  // namespace orvella
