#pragma once
// The client end of a provider's socket: requests wait for their answers (a few seconds at most),
// frames arrive as shared memory mapped read-only and cached per slot, and every buffer is
// released to the provider when its last reference goes.
//
// Threads: requests and enqueues from any thread; one reader thread receives answers and events
// and calls the events target. `mutex_` guards the pending requests, the frames in flight, the
// sending slots and the open flag; it is never held while the events target runs.
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/mediaio/MediaIOFrameSlotReceiver.h"
#include "platform/mediaio/MediaIOFrameSlotSender.h"
#include "platform/mediaio/MediaIOProtocol.h"
#include "platform/mediaio/MediaIOSocket.h"
#include "platform/mediaio/MediaIOTransport.h"

namespace orvella {

class MediaIOSocketTransport final : public MediaIOTransport,
                                     public std::enable_shared_from_this<MediaIOSocketTransport> {
 public:
  // Connects and says hello; none when the provider cannot be reached, is not this user's or
  // does not answer within the timeout.
  static std::shared_ptr<MediaIOSocketTransport> connect(const std::string& socketPath,
                                                         std::shared_ptr<MediaIOTransportEvents> events,
                                                         std::string* error = nullptr);
  ~MediaIOSocketTransport() override;

  const MediaIOProviderDescription& description() const override { return description_; }
  bool isOpen() const override;
  MediaIOPropertiesReply properties(std::uint32_t objectID, const MediaIOPropertySet& properties) override;
  MediaIOStatus setProperties(std::uint32_t objectID, const MediaIOPropertyValues& values) override;
  MediaIOStatus startStream(std::uint32_t streamObjectID) override;
  MediaIOStatus stopStream(std::uint32_t streamObjectID) override;
  MediaIOStatus enqueue(std::uint32_t streamObjectID, const VideoSampleBuffer& sample, std::uint64_t token) override;
  void close() override;

  static constexpr double kRequestTimeoutSeconds = 2.0;

 private:
  struct Shared;
  explicit MediaIOSocketTransport(std::shared_ptr<Shared> shared);
  std::optional<std::vector<std::uint8_t>> request(const MediaIOWireWriter& message, std::uint32_t id);
  // A request of `type` whose body `body` writes; the answer's payload, or none.
  std::optional<std::vector<std::uint8_t>> call(MediaIOMessageType type, const std::function<void(MediaIOWireWriter&)>& body);
  std::uint32_t nextRequestID();
  static void readLoop(std::shared_ptr<Shared> shared);

  std::shared_ptr<Shared> shared_;
  MediaIOProviderDescription description_;
  std::thread reader_;
};

}  // namespace orvella
