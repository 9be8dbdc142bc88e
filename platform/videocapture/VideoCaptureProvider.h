#pragma once
// A source of capture devices for the capture system: it lists the devices attached now and
// reports devices that come and go.
//
// Threads: devices() from any thread. Reports may come from any thread; the system carries them
// to its observers' queues.
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/videocapture/VideoCaptureDeviceSource.h"

namespace orvella {

enum class VideoCaptureDeviceEvent { connected, disconnected };

class VideoCaptureProvider {
 public:
  using EventHandler = std::function<void(VideoCaptureDeviceEvent, const std::shared_ptr<VideoCaptureDeviceSource>&)>;

  virtual ~VideoCaptureProvider() = default;
  // The devices attached now, in the provider's order.
  virtual std::vector<std::shared_ptr<VideoCaptureDeviceSource>> devices() = 0;

  // Where reports go (set by the capture system when the provider joins it).
  void setEventHandler(EventHandler handler) {
    std::lock_guard lock(handlerMutex_);
    handler_ = std::move(handler);
  }

 protected:
  void report(VideoCaptureDeviceEvent event, const std::shared_ptr<VideoCaptureDeviceSource>& device) {
    EventHandler handler;
    {
      std::lock_guard lock(handlerMutex_);
      handler = handler_;
    }
    if (handler) handler(event, device);
  }

 private:
  std::mutex handlerMutex_;
  EventHandler handler_;
};

}  // namespace orvella
