#pragma once
// Finds the providers published in the user's runtime folder ("orvella-mediaio/<name>.sock") and
// connects to them over their sockets (through the folder's short name where the path is too long
// for a socket, RuntimeFolder.h).
//
// Threads: any.
#include <filesystem>
#include <optional>

#include "platform/mediaio/MediaIOTransport.h"

namespace orvella {

class MediaIOSocketConnector final : public MediaIOConnector {
 public:
  // The folder of the user's runtime folder, or `folder` when given (tests).
  explicit MediaIOSocketConnector(std::optional<std::filesystem::path> folder = std::nullopt);

  std::vector<std::string> endpoints() override;
  std::shared_ptr<MediaIOTransport> connect(const std::string& endpoint,
                                            std::shared_ptr<MediaIOTransportEvents> events) override;

  static constexpr const char* kFolderName = "orvella-mediaio";
  static constexpr const char* kSocketExtension = ".sock";
  // The path by which the provider published under `name` listens (in the user's runtime folder).
  static std::optional<std::filesystem::path> socketPath(const std::string& name, std::string* error = nullptr);

 private:
  std::optional<std::filesystem::path> folder();
  const std::optional<std::filesystem::path> fixedFolder_;
};

}  // namespace orvella
