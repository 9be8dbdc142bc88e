// Another application watching "Orvella Camera", for the across-process benchmark: for every
// frame that arrives it writes one record to standard output: the time stamp the sender put in
// the first luma bytes, the arrival time (both on the monotonic clock, in ns) and the inode of the
// frame's memory (so the benchmark can tell the frame crossed without a copy).
// Usage: orvella_mediaio_frame_watcher <mediaio folder>; ends when standard output closes.
#include <time.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/mediaio/MediaIOSocketConnector.h"
#include "platform/mediaio/MediaIOSystem.h"

namespace {

std::uint64_t monotonicNanoseconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

struct Record {
  std::uint64_t sentAt;
  std::uint64_t arrivedAt;
  std::uint64_t inode;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace orvella;
  if (argc < 2) return 2;
  auto system = MediaIOSystem::create(std::make_shared<MediaIOSocketConnector>(std::filesystem::path(argv[1])));
  for (int attempt = 0; attempt < 500; ++attempt) {
    for (auto device : system->devices()) {
      if (system->stringProperty(device, MediaIOProperty::deviceUID) != "OrvellaCameraDevice_UID") continue;
      auto stream = system->streams(device).at(0);
      std::shared_ptr<MediaIOBufferQueue> queue;
      auto holder = std::make_shared<std::weak_ptr<MediaIOBufferQueue>>();
      system->copyBufferQueue(stream,
                              [holder] {
                                auto q = holder->lock();
                                if (!q) return;
                                while (auto s = q->dequeue()) {
                                  const std::uint64_t now = monotonicNanoseconds();
                                  if (!s->imageBuffer || s->imageBuffer->width() != 1920) continue;
                                  Record r{0, now, 0};
                                  std::memcpy(&r.sentAt, s->imageBuffer->baseAddress(0), sizeof(r.sentAt));
                                  struct stat st {};
                                  ::fstat(s->imageBuffer->fd(), &st);
                                  r.inode = st.st_ino;
                                  if (r.sentAt == 0 || r.sentAt == 0x2828282828282828ull) continue;  // a placeholder
                                  if (::write(STDOUT_FILENO, &r, sizeof(r)) != sizeof(r)) std::_Exit(0);
                                }
                              },
                              queue);
      *holder = queue;
      if (system->startStream(device, stream) != kMediaIONoError) return 3;
      // Runs until the benchmark closes the pipe (a write then fails) or ends this process.
      for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 4;
}
