/*
 * Records each command and answers it with the handler set most recently; answer() and dismiss()
 * only install a handler that returns a fixed result.
 */
#include "platform/privilege/FakePrivilegeRunner.h"

namespace orvella::privilege {

void FakePrivilegeRunner::answer(PrivilegedRunResult result) {
  handle([result](const std::vector<std::string>&) { return result; });
}

void FakePrivilegeRunner::handle(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void FakePrivilegeRunner::dismiss() {
  PrivilegedRunResult result;
  result.exitStatus = 126;
  result.standardError = "Error executing command as another user: Request dismissed\n";
  result.dismissed = true;
  answer(result);
}

std::vector<std::vector<std::string>> FakePrivilegeRunner::commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

PrivilegedRunResult FakePrivilegeRunner::run(const std::vector<std::string>& argv) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    commands_.push_back(argv);
    handler = handler_;
  }
  // The handler is copied under the lock and called outside it, so a slow handler never holds up
  // other runs; with none set, the result is a default one with status 0.
  return handler ? handler(argv) : PrivilegedRunResult{};
}

}  // namespace orvella::privilege
