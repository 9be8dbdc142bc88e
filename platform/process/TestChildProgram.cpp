// A stand-in program for the supervision tests. Modes:
//   ready              says "ready", then "hangup" on each SIGHUP; ends on SIGTERM ("bye")
//   stubborn           says "ready" and lives through SIGTERM (only SIGKILL ends it)
//   fail TEXT STATUS   says TEXT (when not empty) and ends with STATUS
//   ready-then-end     says "ready" and ends with status 1
//   supervise          supervises this program in mode "ready", prints the child's pid once it is
//                      ready, then dies of SIGABRT without ending it
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/process/SupervisedProcess.h"
#include "platform/process/TestSignalWait.h"

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (mode == "fail") {
    if (argc > 2 && *argv[2]) std::fprintf(stderr, "%s\n", argv[2]);
    return argc > 3 ? std::atoi(argv[3]) : 1;
  }
  if (mode == "ready-then-end") {
    std::printf("ready\n");
    return 1;
  }
  if (mode == "supervise") {
    orvella::SupervisedProcess child({{argv[0], "ready"}, "ready", {}});
    if (child.start(std::chrono::seconds(10))) return 2;
    std::printf("%d\n", static_cast<int>(*child.processID()));
    std::fflush(stdout);
    std::abort();
  }
  if (mode == "ready" || mode == "stubborn") {
    orvella::testing::waitForSignals([] { std::printf("ready\n"); }, [] { std::printf("hangup\n"); },
                                     mode == "stubborn");
    std::printf("bye\n");
    return 0;
  }
  return 64;
}
