#pragma once
// A client of a provider: one connection of one process. Compared by identity; the layer makes
// one object per connection and passes the same object to every call about that connection.
#include <cstdint>
#include <memory>
#include <string>

namespace orvella {

class MediaIOClient {
 public:
  MediaIOClient(std::uint64_t clientID, std::int32_t processID, std::string description)
      : clientID_(clientID), processID_(processID), description_(std::move(description)) {}

  std::uint64_t clientID() const { return clientID_; }
  std::int32_t processID() const { return processID_; }
  const std::string& description() const { return description_; }

 private:
  std::uint64_t clientID_;
  std::int32_t processID_;
  std::string description_;
};

using MediaIOClientRef = std::shared_ptr<MediaIOClient>;

}  // namespace orvella
