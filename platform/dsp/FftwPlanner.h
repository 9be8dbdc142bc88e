#pragma once
// FFTW keeps global planner state: creating and destroying plans must be serialised across the
// whole process, while executing a plan is thread-safe. Every FFTW plan in the program is made
// and destroyed while holding this mutex.
#include <mutex>

namespace orvella::dsp {

std::mutex& fftwPlannerMutex();

}  // namespace orvella::dsp
