#pragma once
// Tests: sends the debug log to a private file for the life of the object and reads its lines
// back without their time stamps.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/shell/DebugLog.h"

namespace orvella::testing {

class DebugLogCapture {
 public:
  explicit DebugLogCapture(const std::string& name)
      : dir_(std::filesystem::temp_directory_path() / ("orvella-" + name + "-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    DebugLog::setPathForTesting((dir_ / "log").string());
  }
  ~DebugLogCapture() {
    DebugLog::flush();
    std::filesystem::remove_all(dir_);
  }
  DebugLogCapture(const DebugLogCapture&) = delete;
  DebugLogCapture& operator=(const DebugLogCapture&) = delete;

  std::vector<std::string> lines() const {
    DebugLog::flush();
    std::ifstream in(dir_ / "log");
    std::vector<std::string> out;
    // "HH:mm:ss.SSS " comes first.
    for (std::string l; std::getline(in, l);) out.push_back(l.size() > 13 ? l.substr(13) : l);
    return out;
  }
  std::vector<std::string> linesStartingWith(const std::string& prefix) const {
    std::vector<std::string> found;
    for (auto& line : lines()) {
      if (line.rfind(prefix, 0) == 0) found.push_back(line);
    }
    return found;
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace orvella::testing
