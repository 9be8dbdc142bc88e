#pragma once
// Tests: a privilege runner that shows no prompt. It records every command and answers with a
// scripted result, or hands the command to a function of the test's (which may run it for real,
// without privileges, through ChildProcess).
//
// Threads: run() from any thread; `mutex_` guards the record and the script.
#include <functional>
#include <mutex>

#include "platform/privilege/PrivilegeRunner.h"

namespace orvella::privilege {

class FakePrivilegeRunner final : public PrivilegeRunner {
 public:
  using Handler = std::function<PrivilegedRunResult(const std::vector<std::string>& argv)>;

  // Every later run answers `result`.
  void answer(PrivilegedRunResult result);
  // Every later run calls `handler`.
  void handle(Handler handler);
  // The user dismisses every later prompt.
  void dismiss();

  std::vector<std::vector<std::string>> commands() const;

  PrivilegedRunResult run(const std::vector<std::string>& argv) override;

 private:
  mutable std::mutex mutex_;
  std::vector<std::vector<std::string>> commands_;
  Handler handler_;
};

}  // namespace orvella::privilege
