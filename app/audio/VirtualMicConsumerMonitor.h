#pragma once
// Decides, once per 0.7 s tick, whether some other process reads the virtual microphone: its
// running-somewhere flag is set, or cannot be read (which counts as in use), now or less than
// 20 s ago (the keep-alive after the last reader, on the monotonic clock). The flag read is the
// public microphone's, never the feeder's into which the engine itself plays.
//
// Threads: the main thread only.
#include <memory>
#include <optional>
#include <string>

#include "platform/audio/devices/AudioHardware.h"
#include "platform/runtime/Dispatch.h"

namespace orvella {

class VirtualMicConsumerMonitor {
 public:
  static constexpr double kKeepAliveSeconds = 20;

  struct Outcome {
    bool active = false;   // the state to publish
    bool changed = false;  // differs from the state in force: publish it and rebuild the engine
    std::optional<std::string> logLine;
  };

  explicit VirtualMicConsumerMonitor(std::shared_ptr<AudioHardware> hardware, double keepAliveSeconds = kKeepAliveSeconds)
      : hardware_(std::move(hardware)), keepAliveSeconds_(keepAliveSeconds) {}

  // One poll. `microphone`: the virtual microphone's device while sending is on, the driver is
  // installed and the device was found; none otherwise (which ends the active state at once,
  // without a log line). `active`: the state in force.
  Outcome poll(std::optional<AudioObjectID> microphone, bool active);

 private:
  std::shared_ptr<AudioHardware> hardware_;
  const double keepAliveSeconds_;
  std::optional<rt::TimePoint> lastConsumerSeen_;  // none: never, so no keep-alive at start
};

}  // namespace orvella
