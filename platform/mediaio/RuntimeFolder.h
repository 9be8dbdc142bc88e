#pragma once
// The user's runtime folder, where the media I/O sockets live: $ORVELLA_RUNTIME_DIR when set
// (tests run private instances side by side this way), else $XDG_RUNTIME_DIR, else a private
// folder under /tmp made for this user.
//
// Every folder handed out is checked to be a real folder (not a link), owned by this user and
// closed to everyone else (mode 0700); one that is not is refused, never used.
#include <filesystem>
#include <optional>
#include <string>

namespace orvella::RuntimeFolder {

inline constexpr const char* kOverrideVariable = "ORVELLA_RUNTIME_DIR";

std::optional<std::filesystem::path> base(std::string* error = nullptr);
// `name` inside the runtime folder, made when missing.
std::optional<std::filesystem::path> privateSubfolder(const std::string& name, std::string* error = nullptr);
// Makes `path` when missing (mode 0700) and checks it as above.
bool ensurePrivateFolder(const std::filesystem::path& path, std::string* error = nullptr);

}  // namespace orvella::RuntimeFolder
