#pragma once
// For the tests of what the program does in a session whose "default" metadata no longer passes
// its changes on (PipeWire 0.3.65; Scripts/pipewire-metadata-fault shows it): a private session of
// the test's own (Scripts/pipewire-private-session.sh), so that the fault it plants stays there,
// the planting itself, and a listener of the metadata to see it. Tests only.
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/pipewire/PipeWireTestSupport.h"

namespace orvella::pipewire::testing {

// A PipeWire session (pipewire, WirePlumber, PipeWire's PulseAudio server) of the test's own.
// While it lives, the process's environment points every PipeWire client at it: the test's own
// connections and the tools it runs. Stopped, the environment is as before.
class OwnSession {
 public:
  explicit OwnSession(const std::string& name) : dir_(temporaryFile(name)) {
    const auto started = run({"bash", ORVELLA_PIPEWIRE_SESSION_SCRIPT, "start", dir_.string()}, std::chrono::seconds(30));
    if (started.status != 0) {
      error_ = "the session did not start: " + started.output;
      return;
    }
    std::ifstream env(dir_ / "env");
    for (std::string line; std::getline(env, line);) {
      std::istringstream words(line);
      std::string verb;
      words >> verb;
      if (verb == "export") {
        std::string assignment;
        words >> assignment;
        const auto eq = assignment.find('=');
        if (eq != std::string::npos) set(assignment.substr(0, eq), assignment.substr(eq + 1));
      } else if (verb == "unset") {
        for (std::string variable; words >> variable;) set(variable, std::nullopt);
      }
    }
    std::ifstream pids(dir_ / "pids");
    for (std::string name; pids >> name;) {
      pid_t pid = 0;
      pids >> pid;
      if (name == "wireplumber") wireplumber_ = pid;
    }
    if (wireplumber_ <= 0) error_ = "no WirePlumber in " + dir_.string();
  }
  ~OwnSession() {
    if (wireplumber_ > 0) ::kill(wireplumber_, SIGCONT);
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        unsetenv(it->first.c_str());
      }
    }
    if (std::filesystem::exists(dir_ / "pids")) {
      run({"bash", ORVELLA_PIPEWIRE_SESSION_SCRIPT, "stop", dir_.string()}, std::chrono::seconds(30));
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  OwnSession(const OwnSession&) = delete;
  OwnSession& operator=(const OwnSession&) = delete;

  bool started() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  pid_t wireplumber() const { return wireplumber_; }

  // Ends WirePlumber and starts another in the session, as a desktop's session manager comes back
  // after a crash or an update: true once the new one has made its "default" metadata. The new
  // one ends with the session.
  bool restartWirePlumber() {
    if (wireplumber_ <= 0) return false;
    const std::string before = defaultMetadataSerial();
    ::kill(wireplumber_, SIGCONT);
    ::kill(wireplumber_, SIGTERM);
    if (!waitFor([&] { return !alive(wireplumber_); }, std::chrono::seconds(10))) return false;
    const auto started = run({"bash", "-c", "env -u DISPLAY -u WAYLAND_DISPLAY wireplumber </dev/null >>\"$1\" 2>&1 & echo $!",
                              "bash", (dir_ / "log" / "wireplumber.log").string()});
    wireplumber_ = std::atoi(started.output.c_str());
    if (wireplumber_ <= 0) return false;
    std::ofstream(dir_ / "pids", std::ios::app) << "wireplumber " << wireplumber_ << "\n";
    return waitFor([&] { return !defaultMetadataSerial().empty() && defaultMetadataSerial() != before; },
                   std::chrono::seconds(10));
  }

 private:
  // The serial of the session's "default" metadata ("" while there is none); serials are never reused.
  static std::string defaultMetadataSerial() {
    const std::string listing = run({"pw-cli", "ls", "Metadata"}).output;
    for (std::size_t at = listing.find("\tid "); at != std::string::npos;) {
      const std::size_t next = listing.find("\tid ", at + 1);
      const std::string entry = listing.substr(at, next == std::string::npos ? std::string::npos : next - at);
      const std::size_t serial = entry.find("object.serial = \"");
      if (entry.find("metadata.name = \"default\"") != std::string::npos && serial != std::string::npos) {
        return entry.substr(serial + 17, entry.find('"', serial + 17) - serial - 17);
      }
      at = next;
    }
    return {};
  }
  // Whether the process runs (neither gone nor a zombie its parent did not reap).
  static bool alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const std::size_t end = line.rfind(')');
    return end != std::string::npos && end + 2 < line.size() && line[end + 2] != 'Z';
  }
  void set(const std::string& variable, const std::optional<std::string>& value) {
    const char* before = std::getenv(variable.c_str());
    saved_.emplace_back(variable, before ? std::optional<std::string>(before) : std::nullopt);
    if (value) {
      setenv(variable.c_str(), value->c_str(), 1);
    } else {
      unsetenv(variable.c_str());
    }
  }

  std::filesystem::path dir_;
  std::string error_;
  pid_t wireplumber_ = 0;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Holds WirePlumber (SIGSTOP) until it goes: meanwhile the server waits for its answers.
class HeldSessionManager {
 public:
  explicit HeldSessionManager(pid_t wireplumber) : pid_(wireplumber) { ::kill(pid_, SIGSTOP); }
  ~HeldSessionManager() { release(); }
  HeldSessionManager(const HeldSessionManager&) = delete;
  HeldSessionManager& operator=(const HeldSessionManager&) = delete;
  void release() {
    if (pid_ > 0) ::kill(std::exchange(pid_, 0), SIGCONT);
  }

 private:
  pid_t pid_;
};

// A pw-metadata listening to the session's "default" metadata from its start on.
class MetadataListener {
 public:
  MetadataListener() : process_({"pw-metadata", "-n", "default", "-m"}, std::chrono::seconds(120), false, log_) {}
  ~MetadataListener() {
    process_.interrupt();
    process_.wait();
    std::filesystem::remove(log_);
  }
  MetadataListener(const MetadataListener&) = delete;
  MetadataListener& operator=(const MetadataListener&) = delete;

  // The metadata was found and bound.
  bool listening() const {
    return waitFor([&] { return fileText(log_).find("Found \"default\" metadata") != std::string::npos; });
  }
  // It heard `key` take `value` (the value as the metadata holds it).
  bool heard(const std::string& key, const std::string& value, std::chrono::milliseconds within) const {
    return waitFor([&] { return fileText(log_).find("key:'" + key + "' value:'" + value + "'") != std::string::npos; },
                   within);
  }

 private:
  const std::filesystem::path log_ = temporaryFile("metadata-listener-" + std::to_string(++count()) + ".log");
  Process process_;
  static int& count() {
    static int n = 0;
    return n;
  }
};

// `key` as a client that binds the "default" metadata now reads it ("" when unset).
inline std::string metadataValue(const std::string& key) {
  const std::string text = run({"pw-metadata", "-n", "default", "0", key}).output;
  const std::size_t at = text.find("value:'");
  return at == std::string::npos ? std::string() : text.substr(at + 7, text.find('\'', at + 7) - at - 7);
}

// Plants the fault in the session the environment points at: a pw-metadata binds the "default"
// metadata while WirePlumber is held, and is killed before WirePlumber could answer. False when the
// pw-metadata did not get as far as the binding.
inline bool spoilDefaultMetadata(pid_t wireplumber) {
  const auto log = temporaryFile("metadata-binder.log");
  HeldSessionManager held(wireplumber);
  Process binder({"pw-metadata", "-n", "default", "-m"}, std::chrono::seconds(10), false, log);
  // It binds the metadata as soon as it says it found it.
  const bool found = waitFor([&] { return fileText(log).find("Found \"default\" metadata") != std::string::npos; });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  binder.signalProgram(SIGKILL);
  binder.wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::filesystem::remove(log);
  return found;
}

}  // namespace orvella::pipewire::testing
