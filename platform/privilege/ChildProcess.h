#pragma once
// Runs a program with an argument vector (no shell), reads its standard error while it runs and
// waits for it to end. Standard input and output stay the caller's.
//
// Threads: run() blocks until the program ends; call it off the main thread. It keeps no state.
#include <optional>
#include <string>
#include <vector>

namespace orvella::privilege {

struct ChildProcessResult {
  // Why the program could not be started, or its end not be read (the system's text); none when
  // it ran and its exit status is known.
  std::optional<std::string> launchError;
  // The exit status; 128 + the signal number when a signal ended it.
  int exitStatus = 0;
  // Everything it wrote to standard error, as bytes.
  std::string standardError;
};

class ChildProcess {
 public:
  // argv[0] is the program's absolute path; the rest are its arguments, each passed as it is.
  static ChildProcessResult run(const std::vector<std::string>& argv);
};

}  // namespace orvella::privilege
