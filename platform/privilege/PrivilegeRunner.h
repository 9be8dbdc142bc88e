#pragma once
// Runs one program with administrator rights after the user confirmed it in the system's
// authentication prompt. The program gets its arguments as a vector, never through a shell.
//
// Threads: run() blocks while the prompt is shown and the program runs; call it off the main
// thread. Implementations keep no state that run() changes, so calls may overlap.
#include <memory>
#include <string>
#include <vector>

#include "platform/privilege/ChildProcess.h"

namespace orvella::privilege {

// The runner's run: launchError when the runner itself could not be started; exitStatus the
// program's, or the runner's when the program never ran; standardError both of theirs.
struct PrivilegedRunResult : ChildProcessResult {
  // The user dismissed the authentication prompt; nothing ran.
  bool dismissed = false;
};

class PrivilegeRunner {
 public:
  virtual ~PrivilegeRunner() = default;
  // argv[0] is the program's absolute path.
  virtual PrivilegedRunResult run(const std::vector<std::string>& argv) = 0;

  // The system's runner (pkexec).
  static std::shared_ptr<PrivilegeRunner> system();
};

}  // namespace orvella::privilege
