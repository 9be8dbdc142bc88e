#pragma once
// A provider of media devices: what a camera extension publishes to the system. Clients reach it
// through a session each, in the same process (MediaIOInProcessConnector) or from other processes
// once startService() has published it on a socket (MediaIOServer).
//
// Threads: devices are added during set-up; everything else may be called from any thread.
// `mutex_` guards the device and session lists and is never held while calling out.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/mediaio/MediaIODevice.h"
#include "platform/mediaio/MediaIOProviderDescription.h"
#include "platform/mediaio/MediaIOProviderSource.h"
#include "platform/mediaio/MediaIOSessionEvents.h"
#include "platform/runtime/Dispatch.h"

namespace orvella {

class MediaIOSession;

class MediaIOProvider : public std::enable_shared_from_this<MediaIOProvider> {
 public:
  // The source must outlive the provider (its owner owns the provider). The client queue is
  // where the layer would call the sources; none lets the layer choose.
  static std::shared_ptr<MediaIOProvider> create(MediaIOProviderSource& source,
                                                 std::optional<rt::DispatchQueue> clientQueue = std::nullopt);
  MediaIOProvider(const MediaIOProvider&) = delete;
  MediaIOProvider& operator=(const MediaIOProvider&) = delete;

  MediaIOProviderSource& source() const { return source_; }
  MediaIOStatus addDevice(const std::shared_ptr<MediaIODevice>& device);
  std::vector<std::shared_ptr<MediaIODevice>> devices() const;

  // Publishes the provider to other processes: listens on its socket in the user's runtime
  // folder, named by the service name of the running extension bundle. Returns at once; the
  // service runs for the life of the process.
  static MediaIOStatus startService(const std::shared_ptr<MediaIOProvider>& provider);

  // Layer side.
  // A session for a new client; fails when the provider source refuses the client.
  std::pair<MediaIOStatus, std::shared_ptr<MediaIOSession>> openSession(
      std::int32_t processID, std::string description, std::shared_ptr<MediaIOSessionEvents> events);
  MediaIOProviderDescription describe() const;
  std::shared_ptr<MediaIODevice> findDevice(std::uint32_t objectID) const;
  std::shared_ptr<MediaIOStream> findStream(std::uint32_t objectID) const;
  std::shared_ptr<MediaIODevice> deviceOwning(std::uint32_t streamObjectID) const;
  // Tells every connected client.
  void broadcastPropertiesChanged(std::uint32_t objectID, const MediaIOPropertyValues& values);
  void sessionClosed(const MediaIOSession& session);
  std::size_t sessionCount() const;

 private:
  MediaIOProvider(MediaIOProviderSource& source, std::optional<rt::DispatchQueue> clientQueue);

  MediaIOProviderSource& source_;
  const std::optional<rt::DispatchQueue> clientQueue_;

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<MediaIODevice>> devices_;
  std::vector<std::weak_ptr<MediaIOSession>> sessions_;
  std::uint64_t nextClientID_ = 1;
};

}  // namespace orvella
