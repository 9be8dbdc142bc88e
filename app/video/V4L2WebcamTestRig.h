#pragma once
// Real webcams as the program meets them, for tests: a sysfs tree with each webcam's USB device
// and its two nodes, the capture node answering like uvcvideo from a recorded control set, the
// capture device the V4L2 provider lists for it (its unique ID derived from that sysfs tree, as
// the provider derives it) and the webcams' USB host reaching the nodes.
// The webcams' control sets are in platform/usb/RecordedWebcams.h.
#include <linux/videodev2.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/usb/FakeUvcVideoNode.h"
#include "platform/usb/FakeWebcamSysfs.h"
#include "platform/usb/RecordedWebcams.h"
#include "platform/usb/V4L2UvcHost.h"
#include "platform/videocapture/SimulatedCameras.h"
#include "platform/videocapture/V4L2DeviceIdentity.h"

namespace orvella::testing {

class V4L2WebcamRig {
 public:
  explicit V4L2WebcamRig(std::filesystem::path sysfsRoot) : sysfs(std::move(sysfsRoot)) {}

  // The webcam's USB side and nodes appear, and `cameras` lists its capture device under the ID
  // and name the V4L2 provider would give it. `first` is the name of its capture node (the
  // metadata node follows it). Returns the capture node.
  std::shared_ptr<usb::FakeUvcVideoNode> plug(const usb::RecordedWebcam& kind, SimulatedCameras& cameras,
                                              const std::string& first = "video0") {
    usb::FakeWebcamSysfs::Webcam webcam = kind.usb;
    const std::string metadata = "video" + std::to_string(std::stoi(first.substr(5)) + 1);
    webcam.nodes = {{first, 0}, {metadata, 0}};
    sysfs.plug(webcam);
    webcams[first] = webcam;
    usb::FakeUvcVideoNode::Config capture;
    capture.card = kind.usb.product;
    capture.controls = kind.controls;
    auto node = std::make_shared<usb::FakeUvcVideoNode>(capture);
    (*nodes_)[first] = node;
    usb::FakeUvcVideoNode::Config meta;
    meta.card = kind.usb.product;
    meta.metadata = true;
    (*nodes_)[metadata] = std::make_shared<usb::FakeUvcVideoNode>(meta);

    SimulatedCamera::Config camera;
    camera.uniqueID = v4l2UniqueID(sysfs.root(), first, "usb-0000:00:14.0-" + kind.usb.devpath);
    camera.name = kind.usb.product;
    camera.sizes = {{1280, 720}};
    camera.frameRate = 4;
    captureDevices[first] = cameras.plug(camera);
    return node;
  }

  // The webcam plugged with capture node `first` leaves the bus: its nodes answer ENODEV and its
  // sysfs entries go. Its capture device stays listed until the test unplugs it from `cameras`.
  void unplug(const std::string& first = "video0") {
    for (const auto& [node, interface] : webcams.at(first).nodes) nodes_->at(node)->unplug();
    sysfs.unplug(webcams.at(first));
  }

  // The webcams' USB host on this tree, opening the rig's nodes (also after the rig is gone).
  std::shared_ptr<usb::V4L2UvcHost> host() {
    usb::V4L2UvcHost::Config config;
    config.sysfsRoot = sysfs.root();
    config.openNode = [nodes = nodes_](const std::filesystem::path& path, int& error) -> V4L2Ioctl {
      auto it = nodes->find(path.filename().string());
      if (path.parent_path() != "/dev" || it == nodes->end()) {
        error = ENOENT;
        return {};
      }
      return it->second->ioctl();
    };
    return std::make_shared<usb::V4L2UvcHost>(config);
  }

  usb::FakeWebcamSysfs sysfs;
  // By the names of the capture nodes.
  std::map<std::string, std::shared_ptr<SimulatedCamera>> captureDevices;
  std::map<std::string, usb::FakeWebcamSysfs::Webcam> webcams;

 private:
  using Nodes = std::map<std::string, std::shared_ptr<usb::FakeUvcVideoNode>>;
  std::shared_ptr<Nodes> nodes_ = std::make_shared<Nodes>();
};

}  // namespace orvella::testing
