/*
 * Opens V4L2 nodes as owning ioctl functions, retries ioctls interrupted by signals, and reads the
 * number from a node's name.
 */
#include "platform/v4l2/V4L2Node.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <memory>

namespace orvella {

int v4l2Ioctl(int fd, unsigned long request, void* arg) {
  int r;
  do {
    r = ::ioctl(fd, request, arg);
  } while (r == -1 && errno == EINTR);
  return r;
}

V4L2Ioctl openV4L2Node(const std::filesystem::path& path, int& error) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return {};
  }
  // A shared_ptr with a closing deleter keeps the function copyable while the descriptor is closed
  // exactly once.
  auto file = std::shared_ptr<int>(new int(fd), [](int* f) {
    ::close(*f);
    delete f;
  });
  return [file](unsigned long request, void* arg) { return v4l2Ioctl(*file, request, arg); };
}

std::optional<int> v4l2NodeNumber(const std::string& name) {
  // "video" alone is rejected here, before parsing.
  if (name.rfind("video", 0) != 0 || name.size() == 5) return std::nullopt;
  int n = 0;
  const char* end = name.data() + name.size();
  const auto [ptr, ec] = std::from_chars(name.data() + 5, end, n);
  // Trailing characters fail: for "video3a", parsing stops at 'a', so ptr falls short of end.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return n;
}

}  // namespace orvella
