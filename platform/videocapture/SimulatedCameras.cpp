/*
 * Keeps the simulated capture devices as a list of entries. Each entry pairs a SimulatedCamera
 * with, for a webcam, the USB camera on the shared simulated host and the configuration needed to
 * build it again. plug, plugWebcam and standard() all go through add, which lists the entry under
 * the mutex and then reports the connection outside it. unplug and plugBack flip an entry's
 * plugged flag, remove or rebuild its USB side, set the camera's connection and report. devices()
 * returns only plugged entries, in list order.
 */
#include "platform/videocapture/SimulatedCameras.h"

#include <algorithm>

namespace orvella {

SimulatedCameras::SimulatedCameras(std::shared_ptr<usb::SimulatedUsbHost> usbHost)
    : usbHost_(usbHost ? std::move(usbHost) : std::make_shared<usb::SimulatedUsbHost>()) {}

// Built once per process under a function-local mutex, so every later call returns the same
// object. Its cameras come from the host's standard devices, and plugged devices that are not UVC
// cameras are skipped.
std::shared_ptr<SimulatedCameras> SimulatedCameras::standard() {
  static std::mutex mutex;
  static std::shared_ptr<SimulatedCameras> cameras;
  std::lock_guard lock(mutex);
  if (!cameras) {
    std::shared_ptr<usb::SimulatedUsbHost> host = usb::SimulatedUsbHost::withStandardDevices();
    cameras = std::make_shared<SimulatedCameras>(host);
    for (const auto& device : host->pluggedDevices()) {
      auto uvc = std::dynamic_pointer_cast<usb::SimulatedUvcCamera>(device);
      if (!uvc) continue;
      SimulatedCamera::Config config;
      config.uniqueID = uvc->captureUniqueID();
      config.name = uvc->config().name;
      // The standard host already has these devices plugged in, so only the capture side is
      // created here.
      cameras->add({SimulatedCamera::create(config), uvc->config(), uvc, true});
    }
  }
  return cameras;
}

std::shared_ptr<SimulatedCamera> SimulatedCameras::plugWebcam(usb::SimulatedUvcCamera::Config uvcConfig,
                                                              SimulatedCamera::Config camera) {
  auto uvc = std::make_shared<usb::SimulatedUvcCamera>(uvcConfig);
  camera.uniqueID = uvc->captureUniqueID();
  camera.name = uvcConfig.name;
  // The USB side is on the host before the capture device is listed and reported.
  usbHost_->plug(uvc);
  return add({SimulatedCamera::create(std::move(camera)), std::move(uvcConfig), uvc, true});
}

std::shared_ptr<SimulatedCamera> SimulatedCameras::plug(SimulatedCamera::Config camera) {
  return add({SimulatedCamera::create(std::move(camera)), std::nullopt, nullptr, true});
}

std::shared_ptr<SimulatedCamera> SimulatedCameras::add(Entry entry) {
  auto camera = entry.camera;
  {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  // Reported after the lock is released, because std::mutex is not recursive: an observer calling
  // devices() or unplug from the report would otherwise deadlock.
  report(VideoCaptureDeviceEvent::connected, camera);
  return camera;
}

void SimulatedCameras::unplug(const std::shared_ptr<SimulatedCamera>& camera) {
  std::shared_ptr<usb::SimulatedUvcCamera> uvc;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.camera == camera; });
    // An unknown or already unplugged camera is ignored, so a second unplug does nothing.
    if (it == entries_.end() || !it->plugged) return;
    it->plugged = false;
    // The entry keeps uvcConfig but drops its USB camera, so usbCamera() returns null until
    // plugBack builds a new one.
    uvc = std::move(it->uvc);
    it->uvc.reset();
  }
  if (uvc) usbHost_->unplug(uvc);
  camera->setConnected(false);
  report(VideoCaptureDeviceEvent::disconnected, camera);
}

void SimulatedCameras::plugBack(const std::shared_ptr<SimulatedCamera>& camera) {
  std::shared_ptr<usb::SimulatedUvcCamera> uvc;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.camera == camera; });
    if (it == entries_.end() || it->plugged) return;
    // Moved to the end so the camera comes back listed last.
    Entry entry = std::move(*it);
    entries_.erase(it);
    entry.plugged = true;
    // A fresh USB device built from the saved configuration; a camera that never had a USB side
    // gets none.
    if (entry.uvcConfig) uvc = entry.uvc = std::make_shared<usb::SimulatedUvcCamera>(*entry.uvcConfig);
    entries_.push_back(std::move(entry));
  }
  if (uvc) usbHost_->plug(uvc);
  camera->setConnected(true);
  report(VideoCaptureDeviceEvent::connected, camera);
}

std::shared_ptr<usb::SimulatedUvcCamera> SimulatedCameras::usbCamera(const std::shared_ptr<SimulatedCamera>& camera) const {
  std::lock_guard lock(mutex_);
  for (const auto& e : entries_) {
    if (e.camera == camera) return e.uvc;
  }
  return nullptr;
}

std::vector<std::shared_ptr<VideoCaptureDeviceSource>> SimulatedCameras::devices() {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<VideoCaptureDeviceSource>> plugged;
  for (const auto& e : entries_) {
    if (e.plugged) plugged.push_back(e.camera);
  }
  return plugged;
}

}  // namespace orvella
