#pragma once
// Keeps a log line that could repeat on every tick from flooding the log: the first `burst`
// lines pass, then at most one per `interval`, which says how many were held back before it.
//
// Threads: any (`mutex_` guards the counts). Time is the runtime's monotonic clock.
#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/runtime/Dispatch.h"

namespace orvella {

class LogRateLimiter {
 public:
  LogRateLimiter(int burst, rt::Duration interval) : burst_(burst), interval_(interval) {}

  // Whether the line may be written now; `suppressed` gets how many were held back since the last
  // line that passed.
  bool allow(std::uint64_t* suppressed = nullptr);

 private:
  const int burst_;
  const rt::Duration interval_;
  std::mutex mutex_;
  int passed_ = 0;
  std::optional<rt::TimePoint> lastPassed_;
  std::uint64_t held_ = 0;
};

}  // namespace orvella
