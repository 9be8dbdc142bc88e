/*
 * Lists the providers and connects to them through the sockets in the `orvella-mediaio` runtime
 * subfolder, or in a fixed folder handed to the constructor. `endpoints` and `connect` both
 * resolve the folder through `folder()`. The static `socketPath` always uses the runtime folder
 * and ignores any fixed one.
 */
#include "platform/mediaio/MediaIOSocketConnector.h"

#include <algorithm>
#include <system_error>

#include "platform/mediaio/MediaIOSocketTransport.h"
#include "platform/mediaio/RuntimeFolder.h"

namespace orvella {

MediaIOSocketConnector::MediaIOSocketConnector(std::optional<std::filesystem::path> folder)
    : fixedFolder_(std::move(folder)) {}

std::optional<std::filesystem::path> MediaIOSocketConnector::folder() {
  if (fixedFolder_) return fixedFolder_;
  // Returns none when the runtime folder cannot be used, and then `endpoints` is empty and
  // `connect` fails.
  return RuntimeFolder::privateSubfolder(kFolderName);
}

std::optional<std::filesystem::path> MediaIOSocketConnector::socketPath(const std::string& name, std::string* error) {
  auto dir = RuntimeFolder::privateSubfolder(kFolderName, error);
  if (!dir) return std::nullopt;
  return RuntimeFolder::socketPath(*dir, name + kSocketExtension, error);
}

std::vector<std::string> MediaIOSocketConnector::endpoints() {
  std::vector<std::string> names;
  auto dir = folder();
  if (!dir) return names;
  std::error_code ec;
  // A directory error ends the listing quietly, keeping only the names found so far.
  for (std::filesystem::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto& path = it->path();
    // Only true sockets count, so a regular file named `x.sock` is skipped. The name lacks the
    // extension, so "cam.sock" lists as "cam".
    if (path.extension() == kSocketExtension && it->is_socket(ec)) names.push_back(path.stem().string());
  }
  // Sorting keeps the list's order stable whatever order the directory returns.
  std::sort(names.begin(), names.end());
  return names;
}

std::shared_ptr<MediaIOTransport> MediaIOSocketConnector::connect(const std::string& endpoint,
                                                                  std::shared_ptr<MediaIOTransportEvents> events) {
  auto dir = folder();
  if (!dir) return nullptr;
  const auto path = RuntimeFolder::socketPath(*dir, endpoint + kSocketExtension);
  if (!path) return nullptr;
  return MediaIOSocketTransport::connect(path->string(), std::move(events));
}

}  // namespace orvella
