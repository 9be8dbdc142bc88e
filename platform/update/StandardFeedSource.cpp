/*
 * Fetches the feed text from a location chosen by its URL scheme and always reports through the
 * completion later, never from inside fetch(). http and https use one network manager that is made
 * on first use and reused after that. A plain path or a file URL is read on a utility queue, and
 * the result is handed back on the main queue. Any other scheme fails.
 */
#include "platform/update/StandardFeedSource.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <filesystem>
#include <system_error>

#include "platform/files/FileAccess.h"
#include "platform/runtime/Dispatch.h"
#include "platform/update/UpdateFeed.h"

namespace orvella::update {
namespace {

const char* const kUnreadable = "The update information could not be read.";

FeedResult readFile(const std::filesystem::path& path) {
  files::FileRead read = files::readFile(path, kMaxFeedBytes);
  // A missing file, a directory and an oversized file all end in this same generic message.
  if (read.outcome != files::ReadOutcome::read) return FeedError{kUnreadable};
  return FeedText{std::move(read.bytes)};
}

}  // namespace

StandardFeedSource::StandardFeedSource() = default;
StandardFeedSource::~StandardFeedSource() = default;

void StandardFeedSource::fetch(const std::string& location, std::function<void(FeedResult)> done) {
  const QUrl url(QString::fromStdString(location));
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
    if (!network_) {
      network_ = std::make_unique<QNetworkAccessManager>();
      network_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    }
    QNetworkRequest request(url);
    request.setTransferTimeout(15000);
    QNetworkReply* reply = network_->get(request);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
      // Aborting ends the reply with an error, which the finished handler reports like any network
      // failure, so an oversized download stops early.
      if (received > static_cast<qint64>(kMaxFeedBytes)) reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, done = std::move(done)] {
      // deleteLater defers deletion until control returns to the event loop, so the reply can
      // still be read below.
      reply->deleteLater();
      if (reply->error() != QNetworkReply::NoError) {
        done(FeedError{"The update server could not be reached: " + reply->errorString().toStdString()});
        return;
      }
      const QByteArray body = reply->readAll();
      // Catches a body over the limit that progress reporting did not stop.
      if (body.size() > static_cast<qsizetype>(kMaxFeedBytes)) {
        done(FeedError{kUnreadable});
        return;
      }
      done(FeedText{body.toStdString()});
    });
    return;
  }
  if (!scheme.isEmpty() && scheme != QLatin1String("file")) {
    // Refused schemes such as ftp still answer through the main queue, which keeps completion
    // asynchronous.
    rt::DispatchQueue::main().async([done = std::move(done)] { done(FeedError{kUnreadable}); });
    return;
  }
  const std::filesystem::path path =
      scheme == QLatin1String("file") ? std::filesystem::path(url.toLocalFile().toStdString()) : std::filesystem::path(location);
  rt::DispatchQueue::global(rt::QoS::utility).async([path, done = std::move(done)]() mutable {
    FeedResult result = readFile(path);
    rt::DispatchQueue::main().async([result = std::move(result), done = std::move(done)] { done(result); });
  });
}

}  // namespace orvella::update
