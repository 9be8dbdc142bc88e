#pragma once
// Publishes the audio-server host's objects into the device and property API (AudioHardware),
// so that the program sees "Orvella Mic" and its hidden feeder like any device, and keeps them in
// step: objects appear and disappear with loads and reloads, and the host's property notices
// reach the API's listeners. The host must hand out the registry's ids
// (hostOptions() sets that up), so that ids inside property data are the registry's too.
//
// Threads: the host calls in from any thread; mutex_ guards the published objects and is never
// held while the registry runs listeners (publish/withdraw/propertiesChanged only queue them).
#include <map>
#include <memory>
#include <mutex>

#include "platform/audio/devices/AudioHardware.h"
#include "platform/audioserver/AudioServerHost.h"

namespace orvella::audioserver {

class AudioServerPublisher final : public AudioServerListener {
 public:
  // Host options whose object ids come from `hardware`.
  static AudioServerHost::Options hostOptions(std::filesystem::path plugInFolder,
                                              const std::shared_ptr<AudioHardware>& hardware,
                                              std::uint32_t ioBufferFrameSize = 512);

  AudioServerPublisher(std::shared_ptr<AudioServerHost> host, std::shared_ptr<AudioHardware> hardware);
  ~AudioServerPublisher() override;
  AudioServerPublisher(const AudioServerPublisher&) = delete;
  AudioServerPublisher& operator=(const AudioServerPublisher&) = delete;

  void objectPropertiesChanged(hal::AudioObjectID object,
                               const std::vector<hal::AudioObjectPropertyAddress>& addresses) override;
  void publishedObjectsChanged() override;

 private:
  void sync();

  std::shared_ptr<AudioServerHost> host_;
  std::shared_ptr<AudioHardware> hardware_;
  std::mutex mutex_;
  std::map<AudioObjectID, std::shared_ptr<AudioObject>> published_;
};

}  // namespace orvella::audioserver
