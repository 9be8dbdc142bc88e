#pragma once
// A device of the audio device and property API: an object with properties that also moves
// audio. This is the I/O contract every provider's devices keep (simulated hardware, the
// audio-server host, later a PipeWire backend):
//
//  - A client starts I/O on a device with a callback (startIO) and stops it with the id it got.
//  - The device's clock calls every running client once per I/O cycle with the cycle's sample
//    time and frame count. An input device hands every client the same input block (read once
//    per cycle); an output device gives every client its own zeroed output buffers and plays the
//    sum of what they wrote, once per cycle. A device with both does both in the same cycle.
//  - Buffers are non-interleaved 32-bit float, one buffer per channel of the device's scope.
//  - The device is "running somewhere" (kAudioDevicePropertyDeviceIsRunningSomewhere) while at
//    least one client's I/O runs.
//  - After stopIO() returns, the client's callback is not running and will not be called again.
//
// Threads: startIO/stopIO from any thread, also from inside an I/O callback; the callbacks run on
// the device's I/O thread (its queue), never two cycles of one device at once.
#include <cstdint>
#include <functional>

#include "platform/audio/devices/AudioObject.h"
#include "platform/runtime/Dispatch.h"

namespace orvella {

struct AudioIOCycle {
  std::int64_t sampleTime = 0;   // the device's sample time of the cycle's first frame
  std::uint32_t frameCount = 0;  // frames in every buffer of this cycle
  double sampleRate = 48000;     // the device's nominal rate during this cycle
  rt::TimePoint hostTime{};      // when the cycle's last frame is due at the device
};

using AudioDeviceIOProcID = std::uint64_t;
// input: the device's input block, or null for a device without input channels.
// output: buffers to fill, or null for a device without output channels.
using AudioDeviceIOProc =
    std::function<void(const AudioIOCycle& cycle, const AudioBufferList* input, AudioBufferList* output)>;

class AudioDevice : public AudioObject {
 public:
  AudioClassID classID() const override { return kAudioDeviceClassID; }

  // I/O channels in kAudioObjectPropertyScopeInput or kAudioObjectPropertyScopeOutput.
  virtual std::uint32_t channelCount(AudioObjectPropertyScope scope) const = 0;
  virtual double sampleRate() const = 0;
  // Largest frame count of one cycle.
  virtual std::uint32_t maximumFramesPerCycle() const = 0;

  virtual OSStatus startIO(AudioDeviceIOProc proc, AudioDeviceIOProcID& id) = 0;
  virtual OSStatus stopIO(AudioDeviceIOProcID id) = 0;
  virtual bool isRunningSomewhere() const = 0;
};

}  // namespace orvella
