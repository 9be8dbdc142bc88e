#pragma once
// The hum-filter self-test ("--audio-selftest"): renders the test tone offline through five
// configurations of a seven-band filter laid out like the live hum filter at 50 Hz (a 70 Hz high
// pass and notches at 50 … 300 Hz) and logs the peak of each ("humtest <variant>: peak=…").
//
// Threads: run() is synchronous, on whatever thread calls it (a utility queue); the offline
// render runs the tone on that same thread.
#include <string>

namespace orvella::HumFilterSelfTest {

// The variants, in the order they run.
inline constexpr const char* kVariants[] = {"allBypassed", "highPassOnly", "oneNotch", "sixNotches", "full"};

void run();
// The peak of renders 10 … 29 (512 frames each) of channel 0; −1 when the variant cannot render.
float renderPeak(const std::string& variant);

}  // namespace orvella::HumFilterSelfTest
