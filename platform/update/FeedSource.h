#pragma once
// Where the updater reads its feed from. fetch() is called on the main thread and calls `done`
// once, later, on the main thread, with the feed's text or an error text for the user.
#include <functional>
#include <string>
#include <variant>

namespace orvella::update {

struct FeedText {
  std::string text;
};
struct FeedError {
  std::string message;
};
using FeedResult = std::variant<FeedText, FeedError>;

class FeedSource {
 public:
  virtual ~FeedSource() = default;
  virtual void fetch(const std::string& location, std::function<void(FeedResult)> done) = 0;
};

}  // namespace orvella::update
