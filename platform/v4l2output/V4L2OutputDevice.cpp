/*
 * Lists the machine's video nodes and opens them for writing. nodes() reads the numbered entries
 * of sysfs's video4linux class, pairs each with the first line of its name file and a path in the
 * device folder, and returns them in node order. open() turns a path into a FileDevice that owns
 * the descriptor and closes it when destroyed.
 */
#include "platform/v4l2output/V4L2OutputDevice.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace orvella {
namespace {

namespace fs = std::filesystem;

class FileDevice final : public V4L2OutputDevice {
 public:
  FileDevice(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~FileDevice() override { ::close(fd_); }

  const std::string& path() const override { return path_; }
  // Calls cut short by a signal are retried, so callers never see EINTR; EAGAIN from the
  // non-blocking descriptor comes back as -1 with errno set.
  int ioctl(unsigned long request, void* argument) override {
    int result;
    do {
      result = ::ioctl(fd_, request, argument);
    } while (result < 0 && errno == EINTR);
    return result;
  }
  long write(const void* data, std::size_t size) override {
    long written;
    do {
      written = static_cast<long>(::write(fd_, data, size));
    } while (written < 0 && errno == EINTR);
    return written;
  }

 private:
  const std::string path_;
  const int fd_;
};

// The number of "videoN", or -1.
int nodeNumber(const std::string& name) {
  // "video12" gives 12; "video", "vbi0" and "video1a" give -1. Stopping once the number passes
  // 100000 keeps the next multiply from overflowing int.
  if (name.rfind("video", 0) != 0 || name.size() == 5) return -1;
  int number = 0;
  for (char c : name.substr(5)) {
    if (c < '0' || c > '9' || number > 100000) return -1;
    number = number * 10 + (c - '0');
  }
  return number;
}

class SystemDevices final : public V4L2OutputDevices {
 public:
  SystemDevices(fs::path deviceFolder, fs::path sysfsRoot)
      : deviceFolder_(std::move(deviceFolder)), sysfsRoot_(std::move(sysfsRoot)) {}

  std::vector<Node> nodes() override {
    std::vector<std::pair<int, Node>> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(sysfsRoot_ / "class" / "video4linux", ec)) {
      const std::string leaf = entry.path().filename().string();
      const int number = nodeNumber(leaf);
      if (number < 0) continue;
      // A node whose name file cannot be read is still listed, with an empty name.
      std::ifstream in(entry.path() / "name");
      std::string name;
      std::getline(in, name);
      found.push_back({number, Node{(deviceFolder_ / leaf).string(), name}});
    }
    // Directory order is unspecified, and sorting by the parsed number rather than the string puts
    // video9 before video10.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Node> nodes;
    for (auto& f : found) nodes.push_back(std::move(f.second));
    return nodes;
  }

  std::unique_ptr<V4L2OutputDevice> open(const std::string& path, std::string* error) override {
    // O_NONBLOCK makes a write or ioctl the device cannot serve now fail with EAGAIN instead of
    // waiting; O_CLOEXEC keeps the descriptor out of programs this process executes.
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      if (error) *error = "cannot open " + path + ": " + std::strerror(errno);
      return nullptr;
    }
    return std::make_unique<FileDevice>(path, fd);
  }

 private:
  const fs::path deviceFolder_;
  const fs::path sysfsRoot_;
};

}  // namespace

std::shared_ptr<V4L2OutputDevices> V4L2OutputDevices::system(fs::path deviceFolder, fs::path sysfsRoot) {
  return std::make_shared<SystemDevices>(std::move(deviceFolder), std::move(sysfsRoot));
}

}  // namespace orvella
