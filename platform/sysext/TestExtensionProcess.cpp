// A stand-in extension for the host's tests: prints its pid and waits until it is ended.
#include <cstdio>

#include <unistd.h>

int main() {
  std::printf("test extension %d running\n", static_cast<int>(::getpid()));
  std::fflush(stdout);
  for (;;) ::pause();
}
