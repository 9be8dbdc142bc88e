// The audio-server service (orvella-audio-host) against a real PipeWire session: with the built
// OrvellaMic.driver in its plug-in folder, "Orvella Mic" is a source that PipeWire's own tools and
// desktop applications list and record, the feeder a hidden sink; what a client of the device API
// plays into the feeder is recorded from "Orvella Mic" in real time, without dropouts; the
// microphone runs somewhere only while a PipeWire client reads it.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "platform/audio/capture/CaptureDevice.h"
#include "platform/audioserver/PlugInFolder.h"
#include "platform/pipewire/PipeWireProviderTest.h"

namespace orvella::audioserver {
namespace {

using namespace std::chrono_literals;
using pipewire::testing::Process;
using pipewire::testing::run;
using pipewire::testing::waitFor;

const std::filesystem::path kDriverBundle =
    std::filesystem::path(ORVELLA_TEST_DRIVER_EXECUTABLE_DIR).parent_path().parent_path();

class AudioHostServiceTest : public pipewire::testing::ProviderTest {
 protected:
  void SetUp() override {
    ProviderTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    service_ = std::make_unique<Process>(
        std::vector<std::string>{ORVELLA_AUDIO_HOST_EXECUTABLE, "--plugin-folder", folder_.path().string()}, 120s, false,
        serviceLog_);
    ASSERT_TRUE(service_->started());
    mic_ = awaitDevice("OrvellaMicDevice_UID");
    feeder_ = awaitDevice("OrvellaMicFeeder_UID");
    ASSERT_NE(mic_, kAudioObjectUnknown);
    ASSERT_NE(feeder_, kAudioObjectUnknown);
  }
  void TearDown() override {
    if (service_) {
      service_->signal(SIGTERM);
      EXPECT_EQ(service_->wait(), 0);
      EXPECT_TRUE(waitFor([&] { return deviceWithUID("OrvellaMicDevice_UID") == kAudioObjectUnknown; }))
          << "the service removes its nodes when it ends";
      if (HasFailure()) std::printf("%s", pipewire::testing::fileText(serviceLog_).c_str());
      std::filesystem::remove(serviceLog_);
    }
    ProviderTest::TearDown();
  }

  // A tone from the device API into the feeder while the returned client runs.
  AudioDeviceIOProcID playIntoFeeder(double frequency, float amplitude) {
    AudioDeviceIOProcID id = 0;
    EXPECT_EQ(hardware_->device(feeder_)->startIO(
                  [=](const AudioIOCycle& cycle, const AudioBufferList*, AudioBufferList* out) {
                    for (std::uint32_t b = 0; b < out->numberBuffers; ++b) {
                      auto* s = static_cast<float*>(out->buffers[b].data);
                      for (std::uint32_t i = 0; i < cycle.frameCount; ++i) {
                        s[i] = amplitude * float(std::sin(2 * M_PI * frequency * double(cycle.sampleTime + i) / 48000));
                      }
                    }
                  },
                  id),
              kAudioHardwareNoError);
    return id;
  }

  PlugInFolder folder_{kDriverBundle};
  const std::filesystem::path serviceLog_ =
      std::filesystem::temp_directory_path() / ("orvella-audio-host-" + std::to_string(::getpid()) + ".log");
  std::unique_ptr<Process> service_;
  AudioObjectID mic_ = kAudioObjectUnknown, feeder_ = kAudioObjectUnknown;
};

TEST_F(AudioHostServiceTest, OrvellaMicIsASourceDesktopApplicationsListAndTheFeederIsHidden) {
  EXPECT_TRUE(listed(mic_));
  EXPECT_FALSE(listed(feeder_));
  const auto inputs = CaptureDevice::audioDevices(hardware_);
  EXPECT_TRUE(std::any_of(inputs.begin(), inputs.end(), [](const auto& d) {
    return d.uniqueID() == "OrvellaMicDevice_UID" && d.localizedName() == "Orvella Mic";
  }));
  EXPECT_EQ(hardware_->device(feeder_)->channelCount(kAudioObjectPropertyScopeOutput), 2u);

  // PipeWire's PulseAudio server: a real source (not the monitor of a sink); no feeder sink.
  const auto sources = run({"pactl", "list", "sources"}).output;
  const auto at = sources.find("Name: OrvellaMicDevice_UID");
  ASSERT_NE(at, std::string::npos) << sources;
  const auto section = sources.substr(at, sources.find("\nSource #", at) - at);
  EXPECT_NE(section.find("Description: Orvella Mic"), std::string::npos) << section;
  EXPECT_NE(section.find("Monitor of Sink: n/a"), std::string::npos) << section;
  const auto sinks = run({"pactl", "list", "sinks", "short"}).output;
  EXPECT_EQ(sinks.find("OrvellaMicFeeder_UID"), std::string::npos) << sinks;
  EXPECT_EQ(run({"pactl", "get-default-sink"}).output.find("OrvellaMicFeeder_UID"), std::string::npos);
}

TEST_F(AudioHostServiceTest, WhatAClientPlaysIntoTheFeederIsRecordedFromOrvellaMicInRealTimeWithoutDropouts) {
  const auto player = playIntoFeeder(440, 0.3f);
  const auto path = std::filesystem::temp_directory_path() / "orvella-host-service.wav";
  const auto started = std::chrono::steady_clock::now();
  {
    Process record({"pw-record", "--target", "OrvellaMicDevice_UID", "-P", "{ node.dont-reconnect=true }", path.string()},
                   3s);
    record.wait();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(hardware_->device(feeder_)->stopIO(player), kAudioHardwareNoError);
  const auto recorded = readWav(path);
  std::filesystem::remove(path);
  ASSERT_TRUE(recorded);
  // As many frames as the recording lasted: the microphone keeps its own time.
  EXPECT_GT(double(recorded->frames()), (seconds - 0.4) * 48000);
  ASSERT_GT(recorded->frames(), 96000u);
  const auto& left = recorded->channels[0];
  const std::vector<float> tail(left.end() - 96000, left.end());
  EXPECT_NEAR(pipewire::testing::toneFrequency(tail, 48000), 440, 1);
  // Every 10 ms block of the last two seconds carries the tone at its level: no gap, no click.
  const double expected = 0.3 / std::sqrt(2.0);
  for (std::size_t block = 0; block + 480 <= tail.size(); block += 480) {
    ASSERT_NEAR(pipewire::testing::rms(tail, block, block + 480), expected, 0.1 * expected) << "block at " << block;
  }
}

TEST_F(AudioHostServiceTest, OrvellaMicRunsSomewhereWhileAPipeWireClientReadsItNotWhileTheFeederPlays) {
  EXPECT_FALSE(runningSomewhere(mic_));
  const auto player = playIntoFeeder(440, 0.3f);
  EXPECT_TRUE(waitFor([&] { return runningSomewhere(feeder_); }));
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(runningSomewhere(mic_)) << "the engine's own output is no reader";
  {
    const auto path = std::filesystem::temp_directory_path() / "orvella-host-running.wav";
    Process record({"pw-record", "--target", "OrvellaMicDevice_UID", "-P", "{ node.dont-reconnect=true }", path.string()},
                   10s);
    EXPECT_TRUE(waitFor([&] { return runningSomewhere(mic_); }));
    record.interrupt();
    record.wait();
    std::filesystem::remove(path);
  }
  EXPECT_TRUE(waitFor([&] { return !runningSomewhere(mic_); }));
  EXPECT_EQ(hardware_->device(feeder_)->stopIO(player), kAudioHardwareNoError);
  EXPECT_TRUE(waitFor([&] { return !runningSomewhere(feeder_); }));
}

TEST_F(AudioHostServiceTest, HangupReloadsTheDriverAndItsNodesComeBack) {
  service_->signal(SIGHUP);
  EXPECT_TRUE(waitFor([&] {
    const AudioObjectID now = deviceWithUID("OrvellaMicDevice_UID");
    return now != kAudioObjectUnknown && now != mic_;
  })) << "the reloaded driver's microphone is a new node";
  EXPECT_NE(awaitDevice("OrvellaMicFeeder_UID"), kAudioObjectUnknown);
}

}  // namespace
}  // namespace orvella::audioserver
