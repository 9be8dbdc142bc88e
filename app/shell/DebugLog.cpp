/*
 * Hands log lines from any thread to one background writer that starts on first use, and formats
 * numbers for those lines. enqueue() pushes onto a FIFO under one mutex and counts the line. The
 * detached writer takes one line at a time, rereads the path, drops the lock while stamping and
 * appending, then counts the line done and wakes flush(). flush() waits until everything counted
 * at its call has been written. A single consumer taking lines in queue order is what keeps each
 * thread's lines in order.
 */
#include "app/shell/DebugLog.h"

#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace orvella {
namespace {

class Writer {
 public:
  static Writer& shared() {
    // The function-local static is initialised once even when the first calls race, and it is
    // never destroyed under the detached thread.
    static auto* writer = new Writer;  // lives for the process; lines queued at exit are lost
    return *writer;
  }

  void enqueue(std::string message) {
    {
      std::lock_guard lock(mutex_);
      pending_.push_back(std::move(message));
      ++enqueued_;
      if (!started_) {
        started_ = true;
        std::thread([this] { run(); }).detach();
      }
    }
    wake_.notify_one();
  }

  void setPath(std::string path) {
    std::lock_guard lock(mutex_);
    path_ = std::move(path);
  }

  void flush() {
    std::unique_lock lock(mutex_);
    // Snapshots the count at the call: with 5 enqueued and 3 done, it waits for two more writes,
    // and lines logged meanwhile are not awaited.
    std::uint64_t target = enqueued_;
    written_.wait(lock, [&] { return done_ >= target; });
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !pending_.empty(); });
      std::string message = std::move(pending_.front());
      pending_.pop_front();
      std::string path = path_;
      // File I/O runs unlocked so log() never waits on the disk; the path copy makes setPath apply
      // from the next line on.
      lock.unlock();
      append(path, formatLine(message));
      lock.lock();
      ++done_;
      written_.notify_all();
    }
  }

  static std::string formatLine(const std::string& message) {
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    std::tm local{};
    ::localtime_r(&tv.tv_sec, &local);
    char stamp[32];
    // tv_usec / 1000 gives milliseconds 0–999, so 123456 µs prints ".123".
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d ", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(tv.tv_usec / 1000));
    std::string line = stamp;
    line += message;
    line += '\n';
    return line;
  }

  static void append(const std::string& path, const std::string& line) {
    // O_NONBLOCK keeps a planted FIFO from stalling the writer; it is refused below.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    // A file that cannot be opened, including a symlink refused by O_NOFOLLOW, drops the line
    // silently.
    if (fd < 0) return;
    struct stat st {};
    // Only a regular file owned by the effective user is written to.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
      const char* p = line.data();
      std::size_t left = line.size();
      while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        // Partial writes resume where they stopped and EINTR retries; any other error, or a write
        // of zero bytes, abandons the rest of the line.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
      }
    }
    ::close(fd);
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable written_;
  std::deque<std::string> pending_;
  std::string path_ = "/tmp/orvella-debug.log";
  std::uint64_t enqueued_ = 0;
  std::uint64_t done_ = 0;
  bool started_ = false;
};

template <class T>
std::string shortest(T value, double fixedLimit) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[64];
  double magnitude = std::fabs(static_cast<double>(value));
  // Fixed form is used for zero and for magnitudes from 1e-4 below fixedLimit, exponent form
  // otherwise. to_chars with no precision gives the shortest round-trip text, so 1e-5 gives
  // "1e-05" and -6.0 gives "-6", to which ".0" is added.
  bool fixed = magnitude == 0 || (magnitude >= 1e-4 && magnitude < fixedLimit);
  auto result = std::to_chars(buf, buf + sizeof buf, value,
                              fixed ? std::chars_format::fixed : std::chars_format::scientific);
  std::string text(buf, result.ptr);
  if (fixed && text.find('.') == std::string::npos) text += ".0";
  return text;
}

}  // namespace

namespace DebugLog {
void log(std::string message) { Writer::shared().enqueue(std::move(message)); }
void setPathForTesting(std::string path) { Writer::shared().setPath(std::move(path)); }
void flush() { Writer::shared().flush(); }
}  // namespace DebugLog

std::string logNumber(double value) { return shortest(value, 9007199254740992.0); }  // 2^53
std::string logNumber(float value) { return shortest(value, 16777216.0); }          // 2^24

}  // namespace orvella
