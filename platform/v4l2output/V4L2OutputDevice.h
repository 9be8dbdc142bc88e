#pragma once
// The V4L2 video nodes a program can write pictures to, behind a seam: the list of nodes (each one's
// device path and its name as sysfs gives it) and one opened node's ioctls and writes. The real
// backend is the machine's /dev and /sys; tests put a fake in its place (no kernel module can be
// loaded on the test machines).
//
// Threads: the list and open() from any thread; an opened device by one thread at a time.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace orvella {

class V4L2OutputDevice {
 public:
  virtual ~V4L2OutputDevice() = default;
  virtual const std::string& path() const = 0;
  // One ioctl: 0, or -1 with errno set.
  virtual int ioctl(unsigned long request, void* argument) = 0;
  // Writes one picture: the bytes written, or -1 with errno set.
  virtual long write(const void* data, std::size_t size) = 0;
};

class V4L2OutputDevices {
 public:
  struct Node {
    std::string path;  // "/dev/video3"
    std::string name;  // the device's name (a v4l2loopback device's card label)
  };

  virtual ~V4L2OutputDevices() = default;
  // Every video node, by number.
  virtual std::vector<Node> nodes() = 0;
  // The node opened for writing, without blocking; none, with the reason in `error`.
  virtual std::unique_ptr<V4L2OutputDevice> open(const std::string& path, std::string* error) = 0;

  // The machine's nodes: sysfs's video4linux class for the names, the device folder for the nodes.
  static std::shared_ptr<V4L2OutputDevices> system(std::filesystem::path deviceFolder = "/dev",
                                                   std::filesystem::path sysfsRoot = "/sys");
};

}  // namespace orvella
