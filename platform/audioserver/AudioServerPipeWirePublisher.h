#pragma once
// Publishes every device of the audio-server host as a PipeWire node (HostedDeviceNode) and keeps
// the nodes in step with the host: a load adds nodes, a driver withdrawn for good removes its
// nodes, and a driver loaded afresh (a reload after an update) is served behind the nodes that
// already carry its devices' UIDs and descriptions, so PipeWire clients stay linked. Device
// descriptions come from the driver's properties: UID, name, hidden flag, the first stream's
// format and the nominal rate.
//
// Threads: the host calls publishedObjectsChanged() from the thread that loaded or reloaded (not
// from the connection's loop or data thread); `mutex_` guards the node list and is held while
// nodes are made and destroyed, never inside the loop lock. objectPropertiesChanged() may come
// from the loop thread (a node starting or stopping the device's I/O) and does nothing.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audioserver/HostedDeviceNode.h"

namespace orvella::audioserver {

class AudioServerPipeWirePublisher final : public AudioServerListener {
 public:
  // `report` receives one line per published or failed node.
  AudioServerPipeWirePublisher(std::shared_ptr<pipewire::PipeWireConnection> connection,
                               std::shared_ptr<AudioServerHost> host, std::function<void(const std::string&)> report);
  ~AudioServerPipeWirePublisher() override;

  void objectPropertiesChanged(hal::AudioObjectID, const std::vector<hal::AudioObjectPropertyAddress>&) override {}
  void publishedObjectsChanged() override { sync(); }

  // Makes the nodes of the devices the host publishes now.
  void sync();
  std::size_t nodeCount() const;

 private:
  std::optional<HostedDeviceNode::Description> describe(hal::AudioObjectID device) const;

  const std::shared_ptr<pipewire::PipeWireConnection> connection_;
  const std::shared_ptr<AudioServerHost> host_;
  const std::function<void(const std::string&)> report_;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<HostedDeviceNode>> nodes_;
};

}  // namespace orvella::audioserver
