/*
 * Connects clients to providers of the same process by name. connect opens a session on the
 * published provider and wraps it in a Transport that passes each request straight to the session;
 * the connector keeps only weak references to those transports, grouped by endpoint, so withdraw
 * can end the ones still alive. Destroying a transport closes its session, and ending one closes
 * it and tells the client it closed.
 */
#include "platform/mediaio/MediaIOInProcessConnector.h"

#include <unistd.h>

namespace orvella {

class MediaIOInProcessConnector::Transport final : public MediaIOTransport {
 public:
  // The description is copied once, so it stays available after the session has closed.
  Transport(std::shared_ptr<MediaIOSession> session, std::shared_ptr<MediaIOTransportEvents> events)
      : session_(std::move(session)), events_(std::move(events)), description_(session_->description()) {}
  // When the client drops its last reference, the session closes with it.
  ~Transport() override { session_->close(); }

  const MediaIOProviderDescription& description() const override { return description_; }
  bool isOpen() const override { return !session_->isClosed(); }
  MediaIOPropertiesReply properties(std::uint32_t objectID, const MediaIOPropertySet& properties) override {
    return session_->properties(objectID, properties);
  }
  MediaIOStatus setProperties(std::uint32_t objectID, const MediaIOPropertyValues& values) override {
    return session_->setProperties(objectID, values);
  }
  MediaIOStatus startStream(std::uint32_t streamObjectID) override { return session_->startStream(streamObjectID); }
  MediaIOStatus stopStream(std::uint32_t streamObjectID) override { return session_->stopStream(streamObjectID); }
  MediaIOStatus enqueue(std::uint32_t streamObjectID, const VideoSampleBuffer& sample, std::uint64_t token) override {
    return session_->enqueue(streamObjectID, sample, token);
  }
  void close() override { session_->close(); }

  // The provider went away.
  void end() {
    // Only a transport still open reports closed, so a client that closed it already hears
    // nothing, and a second end reports nothing more.
    const bool wasOpen = isOpen();
    session_->close();
    if (wasOpen) events_->closed();
  }

 private:
  std::shared_ptr<MediaIOSession> session_;
  std::shared_ptr<MediaIOTransportEvents> events_;
  MediaIOProviderDescription description_;
};

void MediaIOInProcessConnector::publish(const std::string& endpoint, std::shared_ptr<MediaIOProvider> provider) {
  std::lock_guard lock(mutex_);
  providers_[endpoint] = std::move(provider);
}

void MediaIOInProcessConnector::withdraw(const std::string& endpoint) {
  // Transports are collected under the mutex but ended after it is released, because ending runs
  // client events that may call back into the connector, which takes the same mutex.
  std::vector<std::shared_ptr<Transport>> ended;
  {
    std::lock_guard lock(mutex_);
    // Later connects to this name find nothing until it is published again.
    providers_.erase(endpoint);
    auto [from, to] = transports_.equal_range(endpoint);
    for (auto it = from; it != to; ++it) {
      if (auto t = it->second.lock()) ended.push_back(std::move(t));
    }
    // Removes this endpoint's entries, including ones whose transport is already gone.
    transports_.erase(from, to);
  }
  for (auto& t : ended) t->end();
}

std::vector<std::string> MediaIOInProcessConnector::endpoints() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& [name, provider] : providers_) names.push_back(name);
  return names;
}

std::shared_ptr<MediaIOTransport> MediaIOInProcessConnector::connect(const std::string& endpoint,
                                                                     std::shared_ptr<MediaIOTransportEvents> events) {
  std::shared_ptr<MediaIOProvider> provider;
  {
    std::lock_guard lock(mutex_);
    auto it = providers_.find(endpoint);
    // An unknown endpoint yields no transport and opens no session.
    if (it == providers_.end()) return nullptr;
    provider = it->second;
  }
  // Opened outside the connector's lock, since the provider's code runs on this thread.
  auto [status, session] = provider->openSession(static_cast<std::int32_t>(::getpid()), "in-process client", events);
  if (!status.ok()) return nullptr;
  auto transport = std::make_shared<Transport>(std::move(session), std::move(events));
  std::lock_guard lock(mutex_);
  // Dropping entries whose transport has gone on each connect keeps the multimap from growing with
  // transports no client holds.
  std::erase_if(transports_, [](const auto& entry) { return entry.second.expired(); });
  // A multimap, so one endpoint can have several live transports at once.
  transports_.emplace(endpoint, transport);
  return transport;
}

}  // namespace orvella
