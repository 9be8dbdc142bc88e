#pragma once
// The system's unified log, in place: a logger names its subsystem and category, and every entry
// becomes one line on the process's standard error ("<time> <subsystem>[<category>] <level>:
// <message>"), which the system-extension host keeps in the extension's log file.
//
// Threads: any; a line is written whole.
#include <cstdarg>
#include <functional>
#include <string>

namespace orvella {

class OSLog {
 public:
  enum class Level { debug, info, error, fault };
  struct Entry {
    std::string subsystem;
    std::string category;
    Level level;
    std::string message;
  };

  OSLog(std::string subsystem, std::string category) : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

  void log(Level level, const std::string& message) const;
  void info(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  void error(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  void fault(const char* format, ...) const __attribute__((format(printf, 2, 3)));

  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }

  // Tests: entries go to `observer` instead of standard error (null restores standard error).
  static void setObserverForTesting(std::function<void(const Entry&)> observer);

 private:
  void logv(Level level, const char* format, va_list args) const;
  std::string subsystem_;
  std::string category_;
};

// Stops the process with a message: logs it at fault level, prints "Fatal error: <message>" and
// aborts.
[[noreturn]] void fatalError(const OSLog& log, const std::string& message);

}  // namespace orvella
