/*
 * Reaches the service by scanning /proc. Each all-digit entry owned by the calling user whose exe
 * link names executableName gets SIGHUP, and the count of kill calls that succeed is returned. An
 * entry that cannot be stat'ed or whose link cannot be read is skipped, and a directory error ends
 * the scan.
 */
#include "platform/audioserver/AudioServerService.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace orvella::audioserver {

int AudioServerService::reloadDrivers(const std::string& executableName) {
  const uid_t user = getuid();
  int reached = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); })) {
      continue;
    }
    struct stat st;
    if (stat(it->path().c_str(), &st) != 0 || st.st_uid != user) continue;
    std::error_code linkError;
    std::string executable = std::filesystem::read_symlink(it->path() / "exe", linkError).filename().string();
    if (linkError) continue;
    // When the running file was replaced, the link target ends in " (deleted)"; stripping it lets
    // an updated service still match its name.
    if (const std::string deleted = " (deleted)";  // a service whose file was replaced runs on
        executable.size() > deleted.size() && executable.compare(executable.size() - deleted.size(), deleted.size(), deleted) == 0) {
      executable.resize(executable.size() - deleted.size());
    }
    if (executable != executableName) continue;
    if (kill(static_cast<pid_t>(std::stol(name)), SIGHUP) == 0) ++reached;
  }
  return reached;
}

}  // namespace orvella::audioserver
