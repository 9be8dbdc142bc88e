#pragma once
// The system's privilege runner: polkit's pkexec, which asks through the session's
// authentication agent and runs the program as root with a clean environment (PKEXEC_UID names
// the asking user). pkexec exits with 126 when the user dismissed the prompt and 127 when the
// authorisation failed; otherwise with the program's own status.
//
// Threads: see PrivilegeRunner.
#include <filesystem>

#include "platform/privilege/PrivilegeRunner.h"

namespace orvella::privilege {

class PkexecRunner final : public PrivilegeRunner {
 public:
  static constexpr int kDismissedStatus = 126;

  explicit PkexecRunner(std::filesystem::path pkexec = "/usr/bin/pkexec") : pkexec_(std::move(pkexec)) {}
  PrivilegedRunResult run(const std::vector<std::string>& argv) override;

 private:
  std::filesystem::path pkexec_;
};

}  // namespace orvella::privilege
