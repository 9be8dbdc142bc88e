// A stand-in for orvella-audio-host in the tests of the program's side: says it runs, says it
// reloads on SIGHUP and ends on SIGTERM; with a file "cannot-start" in its plug-in folder it says
// why it cannot run and ends with status 1, as the host does without a PipeWire session.
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/process/TestSignalWait.h"

int main(int argc, char** argv) {
  std::setvbuf(stderr, nullptr, _IOLBF, 0);
  std::filesystem::path folder = "/usr/local/lib/orvella/Plug-Ins/HAL";
  if (argc == 3 && std::string(argv[1]) == "--plugin-folder") folder = argv[2];
  if (std::filesystem::exists(folder / "cannot-start")) {
    std::fprintf(stderr, "orvella-audio-host: no PipeWire session answers\n");
    return 1;
  }
  orvella::testing::waitForSignals([] { std::fprintf(stderr, "orvella-audio-host: running\n"); },
                                   [] { std::fprintf(stderr, "orvella-audio-host: reloading the drivers\n"); });
  std::fprintf(stderr, "orvella-audio-host: stopped\n");
  return 0;
}
