/*
 * Publishes the host's devices into PipeWire, one node per device whose properties give a UID, a
 * stream and a usable format. sync() reads each device's description from the host before taking
 * the lock, then matches existing nodes against them by whole description. A node whose
 * description is still published is kept and, when the device id changed after a reload, pointed
 * at the new device so that linked clients stay linked. The other nodes are dropped, and nodes are
 * then made for any described device still without one. The optional report callback receives a
 * line for each publish, rebind or failure.
 */
#include "platform/audioserver/AudioServerPipeWirePublisher.h"

#include "platform/audioserver/HostObjectProperties.h"

namespace orvella::audioserver {
namespace {

constexpr AudioObjectPropertySelector kVirtualFormat = fourCC("sfmt");

// A failed read and a value of another type both come back as nullopt, so describe treats a
// wrongly typed property as absent.
template <class T>
std::optional<T> read(const HostObjectProperties& object, AudioObjectPropertySelector selector,
                      AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal) {
  AudioPropertyValue value;
  if (object.get({selector, scope, kAudioObjectPropertyElementMain}, nullptr, value) != kAudioHardwareNoError) {
    return std::nullopt;
  }
  if (const T* typed = std::get_if<T>(&value)) return *typed;
  return std::nullopt;
}

}  // namespace

AudioServerPipeWirePublisher::AudioServerPipeWirePublisher(std::shared_ptr<pipewire::PipeWireConnection> connection,
                                                           std::shared_ptr<AudioServerHost> host,
                                                           std::function<void(const std::string&)> report)
    : connection_(std::move(connection)), host_(std::move(host)), report_(std::move(report)) {
  // The nodes exist as soon as the publisher is constructed.
  sync();
}

AudioServerPipeWirePublisher::~AudioServerPipeWirePublisher() {
  // The nodes are destroyed under the lock, in the body, before the host and connection pointers
  // held as members are released.
  std::lock_guard lock(mutex_);
  nodes_.clear();
}

std::size_t AudioServerPipeWirePublisher::nodeCount() const {
  std::lock_guard lock(mutex_);
  return nodes_.size();
}

// Example: one input stream whose virtual format has 2 channels at 48000 gives a source with input
// = true. A device with no input streams uses its first output stream instead. An empty UID, no
// streams, or zero channels rejects the device; so does a rate that is not above 0, which includes
// NaN. The name falls back to the UID.
std::optional<HostedDeviceNode::Description> AudioServerPipeWirePublisher::describe(hal::AudioObjectID device) const {
  const HostObjectProperties object(host_, device);
  HostedDeviceNode::Description d;
  const auto uid = read<std::string>(object, kAudioDevicePropertyDeviceUID);
  if (!uid || uid->empty()) return std::nullopt;
  d.uid = *uid;
  d.name = read<std::string>(object, kAudioObjectPropertyName).value_or(d.uid);
  d.hidden = read<std::uint32_t>(object, kAudioDevicePropertyIsHidden).value_or(0) != 0;
  const auto inputs = read<std::vector<AudioObjectID>>(object, kAudioDevicePropertyStreams, kAudioObjectPropertyScopeInput);
  const auto outputs =
      read<std::vector<AudioObjectID>>(object, kAudioDevicePropertyStreams, kAudioObjectPropertyScopeOutput);
  d.input = inputs && !inputs->empty();
  const auto& streams = d.input ? inputs : outputs;
  if (!streams || streams->empty()) return std::nullopt;
  const auto format = read<AudioStreamBasicDescription>(HostObjectProperties(host_, streams->front()), kVirtualFormat);
  if (!format || format->channelsPerFrame == 0 || !(format->sampleRate > 0)) return std::nullopt;
  d.channels = format->channelsPerFrame;
  d.sampleRate = format->sampleRate;
  return d;
}

void AudioServerPipeWirePublisher::sync() {
  std::vector<std::pair<hal::AudioObjectID, HostedDeviceNode::Description>> wanted;
  for (hal::AudioObjectID device : host_->deviceIDs()) {
    if (auto d = describe(device)) wanted.emplace_back(device, std::move(*d));
  }
  std::lock_guard lock(mutex_);
  // A node stays as long as a device of its UID and description is published: a driver loaded
  // afresh (an updated bundle) is served behind the same node, so that every client linked to it
  // stays linked. Nodes whose device went, or changed in a way their clients cannot follow, go
  // first, so that their names are free for the new ones.
  std::erase_if(nodes_, [&](const auto& node) {
    const auto same = std::find_if(wanted.begin(), wanted.end(), [&](const auto& w) { return w.second == node->description(); });
    if (same == wanted.end()) return true;
    // Same description under a different id: the driver was loaded afresh, so the node is rebound
    // rather than recreated.
    if (same->first != node->device()) {
      node->serve(same->first);
      if (report_) report_("\"" + same->second.name + "\" (" + same->second.uid + ") now served by the reloaded driver");
    }
    return false;
  });
  for (auto& [device, d] : wanted) {
    // Rebound nodes already carry their new device id, so no second node is made for it.
    const bool exists =
        std::any_of(nodes_.begin(), nodes_.end(), [&, id = device](const auto& node) { return node->device() == id; });
    if (exists) continue;
    std::string error;
    const std::string what = "\"" + d.name + "\" (" + d.uid + ")";
    // Copied before d is moved into make; the report below still needs them.
    const bool source = d.input, hidden = d.hidden;
    if (auto node = HostedDeviceNode::make(connection_, host_, device, std::move(d), &error)) {
      nodes_.push_back(std::move(node));
      if (report_) report_("published " + what + " as a PipeWire " + (source ? "source" : hidden ? "hidden sink" : "sink"));
    } else if (report_) {
      report_("cannot publish " + what + ": " + error);
    }
  }
}

}  // namespace orvella::audioserver
