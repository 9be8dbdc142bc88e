#pragma once
// One I/O cycle as a client of a hosted device sees it. Buffers are interleaved 32-bit float,
// frameCount frames of channelCount samples. Every client of an input device receives the same
// input block; every client of an output device writes its own zeroed block, and the host mixes
// them and hands the mix to the driver once.
#include <cstdint>
#include <functional>

namespace orvella::audioserver {

struct DeviceIOCycle {
  std::uint64_t cycleCounter = 0;
  std::uint32_t frameCount = 0;
  double sampleRate = 0;
  std::uint64_t hostTime = 0;  // when the cycle began, in host ticks

  const float* input = nullptr;  // null when the device has no input stream
  std::uint32_t inputChannels = 0;
  double inputSampleTime = 0;  // of the first input frame
  std::uint64_t inputHostTime = 0;

  float* output = nullptr;  // null when the device has no output stream
  std::uint32_t outputChannels = 0;
  double outputSampleTime = 0;  // of the first output frame
  std::uint64_t outputHostTime = 0;
};

// Called on the device's I/O thread once per cycle; must not block.
using DeviceIOProc = std::function<void(const DeviceIOCycle&)>;

}  // namespace orvella::audioserver
