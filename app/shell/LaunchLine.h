#pragma once
// The program's first line on the terminal: how it runs and which devices each side uses, the
// cameras' and the audio devices', each simulated (and why) or the machine's own.
//
// Threads: any; plain values.
#include <string>

namespace orvella {

// `cameras`: "V4L2 (<count>)" or "simulated (<why>)"; `audioDevices`: "PipeWire" or
// "simulated (<why>)".
inline std::string launchLine(bool headless, const std::string& cameras, const std::string& audioDevices) {
  return std::string("Orvella running") + (headless ? " headless" : "") + "; cameras: " + cameras +
         "; audio devices: " + audioDevices;
}

}  // namespace orvella
