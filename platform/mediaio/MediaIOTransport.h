#pragma once
// The client side's link to one provider: the requests of one session and the events it brings
// back. Two kinds stand behind it: in the same process (MediaIOInProcessConnector) and across
// processes over the provider's socket (MediaIOSocketConnector).
//
// Threads: requests may be made from any thread and may block briefly (a cross-process request
// waits for its answer, at most a few seconds). Events arrive on the transport's own threads.
#include <memory>

#include "platform/mediaio/MediaIOSession.h"

namespace orvella {

class MediaIOTransportEvents : public MediaIOSessionEvents {
 public:
  // The provider went away (its process ended, or the link broke); no event follows.
  virtual void closed() = 0;
};

class MediaIOTransport {
 public:
  virtual ~MediaIOTransport() = default;
  // What the provider published when the link was made.
  virtual const MediaIOProviderDescription& description() const = 0;
  virtual bool isOpen() const = 0;
  virtual MediaIOPropertiesReply properties(std::uint32_t objectID, const MediaIOPropertySet& properties) = 0;
  virtual MediaIOStatus setProperties(std::uint32_t objectID, const MediaIOPropertyValues& values) = 0;
  virtual MediaIOStatus startStream(std::uint32_t streamObjectID) = 0;
  virtual MediaIOStatus stopStream(std::uint32_t streamObjectID) = 0;
  // Hands a buffer to a sink stream. Success means it is on its way; every buffer handed over is
  // later reported through sinkDequeued(), whether it was consumed or not.
  virtual MediaIOStatus enqueue(std::uint32_t streamObjectID, const VideoSampleBuffer& sample, std::uint64_t token) = 0;
  // Ends the session; the provider stops the client's streams.
  virtual void close() = 0;
};

class MediaIOConnector {
 public:
  virtual ~MediaIOConnector() = default;
  // Names of the providers that can be reached now.
  virtual std::vector<std::string> endpoints() = 0;
  // A new link to one of them; none when it cannot be reached.
  virtual std::shared_ptr<MediaIOTransport> connect(const std::string& endpoint,
                                                    std::shared_ptr<MediaIOTransportEvents> events) = 0;
};

}  // namespace orvella
