#pragma once
// The main queue's loop for processes without Qt (the camera extension, the audio-server host,
// headless tools). run() executes main-queue tasks on the calling thread until quit().
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/runtime/Scheduler.h"

namespace orvella::rt {

class MainLoop final : public MainQueueBackend {
 public:
  // The default backend of the main queue until another one is installed.
  static std::shared_ptr<MainLoop> shared();

  void post(Task task) override;
  // Makes the calling thread the main thread and runs tasks until quit() (or the deadline).
  void run();
  void runUntil(TimePoint deadline);
  void quit();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  bool quit_ = false;
};

}  // namespace orvella::rt
