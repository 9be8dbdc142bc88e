#pragma once
// The webcams of the machine as V4L2 presents them: every /dev/video* node that is a video
// capture device with a format the capture layer can convert, as a V4L2Camera, listed by node
// number. Metadata and output nodes, and the program's own devices (names containing "Orvella"),
// are left out. A watcher thread follows nodes appearing, disappearing or changing permissions in
// the device folder (inotify) and reports cameras that connect and disconnect.
//
// Threads: any. `scanMutex_` serialises rescans (watcher thread or caller); `mutex_` guards the
// list, and reports are made without it.
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/videocapture/V4L2Camera.h"
#include "platform/videocapture/VideoCaptureProvider.h"

namespace orvella {

class V4L2Cameras final : public VideoCaptureProvider {
 public:
  struct Config {
    std::filesystem::path deviceFolder = "/dev";
    std::filesystem::path sysfsRoot = "/sys";
    // Follow nodes coming and going.
    bool watch = true;
  };

  static std::shared_ptr<V4L2Cameras> create(Config config);
  static std::shared_ptr<V4L2Cameras> create() { return create(Config{}); }
  ~V4L2Cameras() override;

  std::vector<std::shared_ptr<VideoCaptureDeviceSource>> devices() override;

  // Looks at the nodes again: new ones are probed and reported connected, vanished ones are
  // marked disconnected (ending their streams) and reported.
  void rescan();

 private:
  explicit V4L2Cameras(Config config);
  void startWatching();
  void watch();

  const Config config_;
  std::mutex scanMutex_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<V4L2Camera>> cameras_;
  int inotify_ = -1;
  int wake_ = -1;
  std::thread watcher_;
};

}  // namespace orvella
