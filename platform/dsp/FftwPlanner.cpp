/*
 * Process-wide mutex, created on first use, that guards FFTW plan creation and destruction.
 */
#include "platform/dsp/FftwPlanner.h"

namespace orvella::dsp {

std::mutex& fftwPlannerMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace orvella::dsp
