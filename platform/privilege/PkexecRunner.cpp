/*
 * Prepends the pkexec path to argv, runs the command through ChildProcess and marks the run
 * dismissed only when pkexec started and exited with 126.
 */
#include "platform/privilege/PkexecRunner.h"

namespace orvella::privilege {

PrivilegedRunResult PkexecRunner::run(const std::vector<std::string>& argv) {
  std::vector<std::string> command{pkexec_.string()};
  command.insert(command.end(), argv.begin(), argv.end());
  PrivilegedRunResult result;
  static_cast<ChildProcessResult&>(result) = ChildProcess::run(command);
  // A launch failure leaves exitStatus 0 and is never a dismissal.
  result.dismissed = !result.launchError && result.exitStatus == kDismissedStatus;
  return result;
}

std::shared_ptr<PrivilegeRunner> PrivilegeRunner::system() { return std::make_shared<PkexecRunner>(); }

}  // namespace orvella::privilege
