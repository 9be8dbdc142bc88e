#pragma once
// A 16 KiB tmpfs mounted for one test, to fill a disk for real. Mounting needs the rights to
// mount (root in the sandbox and in CI); where it fails, `why()` says so and the test skips.
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace orvella::testing {

class TinyDisk {
 public:
  explicit TinyDisk(std::filesystem::path at) : path_(std::move(at)) {
    std::filesystem::create_directories(path_);
    if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=16k") == 0) {
      mounted_ = true;
    } else {
      why_ = std::string("cannot mount a 16 KiB tmpfs here (") + std::strerror(errno) + ")";
    }
  }
  ~TinyDisk() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  TinyDisk(const TinyDisk&) = delete;
  TinyDisk& operator=(const TinyDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace orvella::testing
