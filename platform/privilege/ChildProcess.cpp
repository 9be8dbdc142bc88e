#include "platform/privilege/ChildProcess.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char** environ;

namespace orvella::privilege {

ChildProcessResult ChildProcess::run(const std::vector<std::string>& argv) {
  ChildProcessResult result;
  if (argv.empty()) {
    result.launchError = strerror(EINVAL);
    return result;
  }
  int pipeFDs[2];
  if (pipe2(pipeFDs, O_CLOEXEC) != 0) {
    result.launchError = strerror(errno);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFDs[1], STDERR_FILENO);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  const int spawnError = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFDs[1]);
  if (spawnError != 0) {
    close(pipeFDs[0]);
    result.launchError = strerror(spawnError);
    return result;
  }

  // Drained while the program runs, so that a chatty program never blocks on a full pipe.
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(pipeFDs[0], chunk, sizeof chunk);
    if (n > 0) {
      result.standardError.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(pipeFDs[0]);

  int status = 0;
  pid_t waited;
  while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (waited < 0) {
    // A process that ignores SIGCHLD (inherited across exec) has its children reaped for it: the
    // status is lost, and an unknown end must not pass for success.
    result.launchError = std::string("cannot read the exit status: ") + strerror(errno);
    return result;
  }
  if (WIFEXITED(status)) {
    result.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.exitStatus = 128 + WTERMSIG(status);
  }
  return result;
}

}  // namespace orvella::privilege
