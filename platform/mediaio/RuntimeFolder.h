#pragma once
// The user's runtime folder, where the media I/O sockets live: $ORVELLA_RUNTIME_DIR when set
// (tests run private instances side by side this way), else $XDG_RUNTIME_DIR, else a private
// folder under /tmp made for this user.
//
// Every folder handed out is checked to be a real folder (not a link), owned by this user and
// closed to everyone else (mode 0700); one that is not is refused, never used. Orvella's own
// folders are made when missing and closed when open to others; $XDG_RUNTIME_DIR, which the
// session's other programs share, is only checked.
//
// A local socket's address holds a path of at most 107 bytes, and Qt takes paths as UTF-8 text.
// A socket whose path in the runtime folder is longer, or not UTF-8, is bound and reached through a
// short name of its folder instead: a link to the folder in the user's private temporary folder
// (shortNameFolder()), named by a hash of the folder's path. The socket itself stays in the runtime
// folder, so a process that reaches it by another name (its own link, or the folder's own path)
// still finds it. The folder of the short names is checked, and the link mended, each time a path
// through it is asked for: every bind and every connection asks afresh.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace orvella::RuntimeFolder {

inline constexpr const char* kOverrideVariable = "ORVELLA_RUNTIME_DIR";
// The longest path a local socket's address holds (sun_path, less its closing NUL).
inline constexpr std::size_t kLongestSocketPath = 107;

std::optional<std::filesystem::path> base(std::string* error = nullptr);
// `name` inside the runtime folder, made when missing.
std::optional<std::filesystem::path> privateSubfolder(const std::string& name, std::string* error = nullptr);
// Makes `path` when missing (mode 0700) and checks it as above.
bool ensurePrivateFolder(const std::filesystem::path& path, std::string* error = nullptr);

// The path by which the socket `name` in `folder` is bound and reached: `folder / name` when it
// is short enough and UTF-8, else the same through the short name of `folder` (made, or mended,
// here). None, with what is wrong in `error` (naming the folder), when `folder` is not a folder
// this user can write in, or the short name cannot be made or is still too long.
std::optional<std::filesystem::path> socketPath(const std::filesystem::path& folder, const std::string& name,
                                                std::string* error = nullptr);
// Where the short names live: "orvella-runtime-<uid>" in the temporary folder ($TMPDIR, else
// /tmp), made private to the user like every folder here. The temporary folder must keep others
// from replacing it (it belongs to root or the user, and has the sticky bit where others may
// write in it): else another user could swap it for a folder of theirs between two uses.
std::filesystem::path shortNameFolder();

}  // namespace orvella::RuntimeFolder
