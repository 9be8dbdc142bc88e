#pragma once
// For the stand-in programs of tests: waits for signals without missing one that arrives between
// a check and the wait (SIGHUP and SIGTERM are held back outside sigsuspend). `ready` is called
// once the handlers are in place; each SIGHUP calls `hangup`; SIGTERM returns, unless
// `lastsThroughTerminate` (then only SIGKILL ends it). Tests only.
#include <signal.h>

#include <functional>

namespace orvella::testing {

inline volatile sig_atomic_t gHangups = 0;
inline volatile sig_atomic_t gTerminate = 0;

inline void waitForSignals(const std::function<void()>& ready, const std::function<void()>& hangup,
                           bool lastsThroughTerminate = false) {
  signal(SIGHUP, [](int) { gHangups = gHangups + 1; });
  if (lastsThroughTerminate) {
    signal(SIGTERM, SIG_IGN);
  } else {
    signal(SIGTERM, [](int) { gTerminate = 1; });
  }
  sigset_t held, open;
  sigemptyset(&held);
  sigaddset(&held, SIGHUP);
  sigaddset(&held, SIGTERM);
  sigprocmask(SIG_BLOCK, &held, &open);
  ready();
  int seen = 0;
  while (!gTerminate) {
    sigsuspend(&open);
    for (; seen < gHangups; ++seen) hangup();
  }
}

}  // namespace orvella::testing
