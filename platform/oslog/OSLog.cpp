/*
 * Formats entries and writes each one as a single line on standard error, unless a test observer
 * is set; then the entry goes only to the observer. The printf-style methods format into a fixed
 * buffer and end in log().
 */
#include "platform/oslog/OSLog.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace orvella {
namespace {

// Function-local statics, made on first use, so the observer works whatever order static objects
// start in.
std::mutex& observerMutex() {
  static std::mutex m;
  return m;
}
std::function<void(const OSLog::Entry&)>& observer() {
  static std::function<void(const OSLog::Entry&)> o;
  return o;
}

const char* levelName(OSLog::Level level) {
  switch (level) {
    case OSLog::Level::debug: return "debug";
    case OSLog::Level::info: return "info";
    case OSLog::Level::error: return "error";
    case OSLog::Level::fault: return "fault";
  }
  // Reached only for a value outside the four named levels.
  return "info";
}

}  // namespace

void OSLog::setObserverForTesting(std::function<void(const Entry&)> o) {
  std::lock_guard lock(observerMutex());
  observer() = std::move(o);
}

// The observer runs with observerMutex held, so it must not log through OSLog itself; once it has
// run, the entry is not printed.
void OSLog::log(Level level, const std::string& message) const {
  {
    std::lock_guard lock(observerMutex());
    if (observer()) {
      observer()(Entry{subsystem_, category_, level, message});
      return;
    }
  }
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  // Milliseconds within the second: 1700000000123 ms since the epoch gives 123.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&t, &local);
  char stamp[32];
  std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &local);
  // One fprintf per line: stdio locks the stream, so lines of several threads do not mix.
  std::fprintf(stderr, "%s.%03d %s[%s] %s: %s\n", stamp, static_cast<int>(ms), subsystem_.c_str(), category_.c_str(),
               levelName(level), message.c_str());
}

void OSLog::logv(Level level, const char* format, va_list args) const {
  // Messages longer than 1023 bytes are cut by vsnprintf to fit the buffer.
  char buffer[1024];
  std::vsnprintf(buffer, sizeof(buffer), format, args);
  log(level, buffer);
}

void OSLog::info(const char* format, ...) const {
  va_list args;
  va_start(args, format);
  logv(Level::info, format, args);
  va_end(args);
}

void OSLog::error(const char* format, ...) const {
  va_list args;
  va_start(args, format);
  logv(Level::error, format, args);
  va_end(args);
}

void OSLog::fault(const char* format, ...) const {
  va_list args;
  va_start(args, format);
  logv(Level::fault, format, args);
  va_end(args);
}

void fatalError(const OSLog& log, const std::string& message) {
  log.log(OSLog::Level::fault, message);
  std::fprintf(stderr, "Fatal error: %s\n", message.c_str());
  // Flushed by hand because abort does not flush stdio buffers.
  std::fflush(stderr);
  std::abort();
}

}  // namespace orvella
