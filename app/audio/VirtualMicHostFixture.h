#pragma once
// Tests: the virtual microphone as the program meets it, the real OrvellaMic.driver loaded by the
// audio-server host from a plug-in folder and published into a device registry, all on the
// deterministic loop's virtual clock. A "reader" is another application recording "Orvella Mic":
// a client of the host running I/O on the microphone device.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/audio/devices/AudioHardware.h"
#include "platform/audioserver/AudioServerHost.h"
#include "platform/audioserver/AudioServerPublisher.h"
#include "platform/audioserver/PlugInFolder.h"
#include "platform/runtime/DeterministicLoop.h"

namespace orvella {

inline std::filesystem::path builtMicDriverBundle() {
  return std::filesystem::path(ORVELLA_TEST_DRIVER_EXECUTABLE_DIR).parent_path().parent_path();
}

class VirtualMicHost {
 public:
  // With `installed` false the plug-in folder starts empty (the driver is not installed).
  VirtualMicHost(rt::DeterministicLoop& loop, std::shared_ptr<AudioHardware> hardware, bool installed = true)
      : loop_(loop), hardware_(std::move(hardware)) {
    if (installed) folder_.add(builtMicDriverBundle());
    host_ = std::make_shared<audioserver::AudioServerHost>(
        audioserver::AudioServerPublisher::hostOptions(folder_.path(), hardware_));
    host_->loadDrivers();
    publisher_ = std::make_unique<audioserver::AudioServerPublisher>(host_, hardware_);
    loop_.runUntilIdle();
  }
  ~VirtualMicHost() {
    stopReading();
    host_->setListener(nullptr);
    publisher_.reset();
    loop_.runUntilIdle();
  }

  AudioObjectID deviceWithUID(const std::string& uid) const {
    AudioPropertyValue qualifier = uid;
    std::uint32_t id = 0;
    hardware_->getPropertyData(kAudioObjectSystemObject,
                               {kAudioHardwarePropertyTranslateUIDToDevice, kAudioObjectPropertyScopeGlobal, 0}, id,
                               &qualifier);
    return id;
  }
  AudioObjectID microphone() const { return deviceWithUID("OrvellaMicDevice_UID"); }
  AudioObjectID feeder() const { return deviceWithUID("OrvellaMicFeeder_UID"); }

  // Another application starts or stops recording "Orvella Mic"; it keeps the largest magnitude
  // it heard on the first channel.
  void startReading() {
    ASSERT_EQ(readerID_, 0u) << "one reader at a time";
    auto device = hardware_->device(microphone());
    ASSERT_NE(device, nullptr);
    readerPeak_->store(0);
    ASSERT_EQ(device->startIO(
                  [peak = readerPeak_](const AudioIOCycle& cycle, const AudioBufferList* input, AudioBufferList*) {
                    if (!input || input->numberBuffers < 1 || !input->buffers[0].data) return;
                    const auto* samples = static_cast<const float*>(input->buffers[0].data);
                    float loudest = peak->load();
                    for (std::uint32_t i = 0; i < cycle.frameCount; ++i) loudest = std::max(loudest, std::fabs(samples[i]));
                    peak->store(loudest);
                  },
                  readerID_),
              0);
    reader_ = device;
  }
  float readerPeak() const { return readerPeak_->load(); }
  void stopReading() {
    if (reader_) reader_->stopIO(readerID_);
    reader_.reset();
    readerID_ = 0;
  }

  const std::filesystem::path& plugInFolder() const { return folder_.path(); }
  audioserver::AudioServerHost& host() { return *host_; }

 private:
  rt::DeterministicLoop& loop_;
  std::shared_ptr<AudioHardware> hardware_;
  audioserver::PlugInFolder folder_;
  std::shared_ptr<audioserver::AudioServerHost> host_;
  std::unique_ptr<audioserver::AudioServerPublisher> publisher_;
  std::shared_ptr<AudioDevice> reader_;
  AudioDeviceIOProcID readerID_ = 0;
  std::shared_ptr<std::atomic<float>> readerPeak_ = std::make_shared<std::atomic<float>>(0.0f);
};

}  // namespace orvella
