// Reaching the running audio-server service: a process of ours running an executable of the
// service's name receives SIGHUP; others do not.
#include "platform/audioserver/AudioServerService.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace orvella::audioserver {
namespace {

namespace fs = std::filesystem;

// A process running a copy of sleep under `name` (SIGHUP ends it, as it would not end the service).
pid_t startAs(const fs::path& folder, const std::string& name) {
  const fs::path program = folder / name;
  fs::copy_file("/bin/sleep", program, fs::copy_options::overwrite_existing);
  const pid_t pid = fork();
  if (pid == 0) {
    execl(program.c_str(), name.c_str(), "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Until the exec happened, /proc/<pid>/exe still names the test itself.
  for (int i = 0; i < 500 && fs::read_symlink("/proc/" + std::to_string(pid) + "/exe").filename() != name; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return pid;
}

TEST(AudioServerServiceTest, SignalsOnlyTheServicesProcesses) {
  const fs::path folder = fs::temp_directory_path() / ("orvella-service-" + std::to_string(getpid()));
  fs::create_directories(folder);
  // Names of this test's own, so that a real service running beside the tests is left alone.
  const std::string service = "orvella-svc-" + std::to_string(getpid());
  const pid_t serviceProcess = startAs(folder, service);
  const pid_t other = startAs(folder, "orvella-other-" + std::to_string(getpid()));

  EXPECT_EQ(AudioServerService::reloadDrivers(service), 1);
  int status = 0;
  ASSERT_EQ(waitpid(serviceProcess, &status, 0), serviceProcess);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP);
  EXPECT_EQ(waitpid(other, &status, WNOHANG), 0) << "still running";

  kill(other, SIGKILL);
  waitpid(other, &status, 0);
  EXPECT_EQ(AudioServerService::reloadDrivers(service), 0);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace orvella::audioserver
