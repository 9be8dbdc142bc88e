/*
 * Each poll reads the microphone's running-somewhere flag. A set or unreadable flag refreshes the
 * last sighting; a clear flag counts as in use only within the keep-alive. Only a change from the
 * state in force yields a log line.
 */
#include "app/audio/VirtualMicConsumerMonitor.h"

namespace orvella {

VirtualMicConsumerMonitor::Outcome VirtualMicConsumerMonitor::poll(std::optional<AudioObjectID> microphone,
                                                                   bool active) {
  // With no device, the result is inactive and changed exactly when it was active, with no line.
  if (!microphone) return {false, active, std::nullopt};

  std::uint32_t running = 0;
  const OSStatus status = hardware_->getPropertyData(
      *microphone,
      {kAudioDevicePropertyDeviceIsRunningSomewhere, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain},
      running);
  const rt::TimePoint now = rt::now();
  bool inUse;
  if (status != kAudioHardwareNoError || running != 0) {
    lastConsumerSeen_ = now;
    inUse = true;
  } else {
    // Example: last sighting at 7.7 s and a 20 s keep-alive give in use at 27.3 s but idle at 28.0
    // s.
    inUse = lastConsumerSeen_ && rt::secondsBetween(*lastConsumerSeen_, now) < keepAliveSeconds_;
  }
  if (inUse == active) return {active, false, std::nullopt};
  return {inUse, true, std::string("virtual mic consumers: ") + (inUse ? "active" : "idle")};
}

}  // namespace orvella
