/*
 * Finds V4L2 capture nodes in a device folder and keeps them as V4L2Camera devices. rescan lists
 * node names, keeps cameras that are already known and still connected, probes the rest, gives
 * each a unique ID, swaps in the new list and then reports removals and additions. create runs one
 * rescan, after first starting, when configured, a watcher thread that waits on inotify events for
 * the folder and rescans whenever a video node's name appears. The destructor wakes that thread
 * through an eventfd and joins it. scanMutex_ keeps scans from overlapping, while mutex_ guards
 * only the list that devices() copies.
 */
#include "platform/videocapture/V4L2Cameras.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>

#include "platform/videocapture/V4L2DeviceIdentity.h"

namespace orvella {
namespace {

std::optional<V4L2DeviceProbe> probeNode(const std::filesystem::path& path) {
  int error = 0;
  const V4L2Ioctl node = openV4L2Node(path, error);
  // A node that cannot be opened gives no probe; the error code is discarded.
  if (!node) return std::nullopt;
  return probeV4L2Device(node);
}

}  // namespace

std::shared_ptr<V4L2Cameras> V4L2Cameras::create(Config config) {
  std::shared_ptr<V4L2Cameras> cameras(new V4L2Cameras(std::move(config)));
  // Watching starts before the first scan, so a node created during that scan still triggers
  // another.
  if (cameras->config_.watch) cameras->startWatching();
  cameras->rescan();
  return cameras;
}

V4L2Cameras::V4L2Cameras(Config config) : config_(std::move(config)) {}

V4L2Cameras::~V4L2Cameras() {
  // Joinable only when startWatching got as far as starting the thread; the eventfd write makes
  // its poll return so the loop exits.
  if (watcher_.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
    watcher_.join();
  }
  if (inotify_ >= 0) ::close(inotify_);
  if (wake_ >= 0) ::close(wake_);
}

std::vector<std::shared_ptr<VideoCaptureDeviceSource>> V4L2Cameras::devices() {
  std::lock_guard lock(mutex_);
  return {cameras_.begin(), cameras_.end()};
}

void V4L2Cameras::rescan() {
  std::lock_guard scanLock(scanMutex_);
  // Keyed by node number, so cameras are ordered numerically (video2 before video10) and ID
  // clashes resolve in that order. A missing folder only sets `ec`, yielding no nodes, so every
  // camera is removed.
  std::map<int, std::string> nodes;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(config_.deviceFolder, ec)) {
    const std::string name = entry.path().filename().string();
    if (auto n = v4l2NodeNumber(name)) nodes.emplace(*n, name);
  }

  std::vector<std::shared_ptr<V4L2Camera>> previous;
  {
    std::lock_guard lock(mutex_);
    // A snapshot taken under mutex_ so probing runs without holding it and devices() is not
    // blocked.
    previous = cameras_;
  }
  std::vector<std::shared_ptr<V4L2Camera>> current;
  std::vector<std::shared_ptr<V4L2Camera>> added;
  std::set<std::string> ids;
  for (const auto& [number, name] : nodes) {
    const std::string path = (config_.deviceFolder / name).string();
    // A node already listed stays the same device; its probe would only disturb a running stream.
    // One whose stream found it gone was replaced by a new node of the same name.
    const auto known = std::find_if(previous.begin(), previous.end(),
                                    [&](const auto& c) { return c->devicePath() == path && c->isConnected(); });
    if (known != previous.end()) {
      current.push_back(*known);
      ids.insert((*known)->uniqueID());
      continue;
    }
    auto probe = probeNode(path);
    // Nodes that cannot be opened or offer no formats are left out.
    if (!probe || probe->formats.empty() || probe->card.find("Orvella") != std::string::npos) continue;
    std::string id = v4l2UniqueID(config_.sysfsRoot, name, probe->busInfo);
    // A camera with two capture nodes: the first keeps the plain ID.
    if (ids.count(id)) id += "-" + name;
    ids.insert(id);
    auto camera = V4L2Camera::create(path, id, std::move(*probe));
    current.push_back(camera);
    added.push_back(std::move(camera));
  }
  std::vector<std::shared_ptr<V4L2Camera>> removed;
  // Any previous camera not carried over is removed, including a disconnected one whose path now
  // has a new node.
  for (const auto& c : previous) {
    if (std::find(current.begin(), current.end(), c) == current.end()) removed.push_back(c);
  }
  {
    std::lock_guard lock(mutex_);
    // The list is swapped before the reports, so an observer that calls devices() already sees it.
    cameras_ = current;
  }
  for (const auto& c : removed) {
    // Marked disconnected before the report; disconnecting ends the camera's open streams.
    c->setConnected(false);
    report(VideoCaptureDeviceEvent::disconnected, c);
  }
  for (const auto& c : added) report(VideoCaptureDeviceEvent::connected, c);
}

void V4L2Cameras::startWatching() {
  inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // If either descriptor fails, no watcher runs and cameras change only on explicit rescans; the
  // destructor closes whichever descriptor opened.
  if (inotify_ < 0 || wake_ < 0) return;
  // udev creates a node and then gives it its permissions: both are worth a look.
  if (::inotify_add_watch(inotify_, config_.deviceFolder.c_str(),
                          IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_TO | IN_MOVED_FROM) < 0) {
    return;
  }
  watcher_ = std::thread([this] { watch(); });
}

void V4L2Cameras::watch() {
  // Aligned so the buffer can be read as inotify_event records; 4096 bytes hold several events per
  // read.
  alignas(inotify_event) char events[4096];
  for (;;) {
    pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_, POLLIN, 0}};
    // Waits without a timeout; only an error other than EINTR ends watching.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Any activity on the eventfd means shutdown.
    if (fds[1].revents) return;
    bool videoNode = false;
    for (;;) {
      // Drains every pending event from the non-blocking descriptor first, so a burst of events
      // leads to a single rescan.
      const ssize_t n = ::read(inotify_, events, sizeof events);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        // Events with no name, or names that are not video nodes, do not trigger a scan.
        if (event->len > 0 && v4l2NodeNumber(event->name)) videoNode = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    if (videoNode) rescan();
  }
}

}  // namespace orvella
