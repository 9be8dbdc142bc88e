#pragma once
// Reads the feed from where its location points: a local file (a path or a file:// URL), read on a
// utility queue, or an http(s) address, fetched with Qt's network access (15 s transfer timeout,
// redirects only to equally safe addresses). Feeds larger than kMaxFeedBytes are refused.
// fetch() and its completion run on the main thread.
#include <memory>

#include "platform/update/FeedSource.h"

class QNetworkAccessManager;

namespace orvella::update {

class StandardFeedSource final : public FeedSource {
 public:
  StandardFeedSource();
  ~StandardFeedSource() override;
  void fetch(const std::string& location, std::function<void(FeedResult)> done) override;

 private:
  std::unique_ptr<QNetworkAccessManager> network_;
};

}  // namespace orvella::update
