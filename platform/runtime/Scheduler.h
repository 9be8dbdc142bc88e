#pragma once
// The seam between DispatchQueue and the scheduler that runs its tasks. Used by the production
// scheduler (Dispatch.cpp), DeterministicLoop and the main-loop backends; not by other code.
#include <memory>
#include <string>
#include <thread>

#include "platform/runtime/Dispatch.h"

namespace orvella::rt {

// Where the main queue's tasks go in production: Qt's event loop in the application, MainLoop
// in processes without Qt. post() may be called from any thread.
class MainQueueBackend {
 public:
  virtual ~MainQueueBackend() = default;
  virtual void post(Task task) = 0;
};

// Installs the main queue's backend and names the calling thread the main thread.
void setMainQueueBackend(std::shared_ptr<MainQueueBackend> backend);
// Names the calling thread the main thread (MainLoop::run does this).
void markMainThread();

namespace detail {

enum class QueueKind { main, serial, concurrent };

struct SerialWorker;

struct QueueState {
  QueueState(std::string label, QoS qos, QueueKind kind);
  ~QueueState();
  QueueState(const QueueState&) = delete;
  QueueState& operator=(const QueueState&) = delete;

  const std::string label;
  const QoS qos;
  const QueueKind kind;
  std::shared_ptr<SerialWorker> worker;  // production serial queues, made on first use
};

class Scheduler {
 public:
  virtual ~Scheduler() = default;
  virtual TimePoint now() = 0;
  // Runs task on q once `due` has come (at once when it already has).
  virtual void submit(const std::shared_ptr<QueueState>& q, TimePoint due, Task task) = 0;
  // Runs task on the scheduler's own timer once `due` has come (in production on the thread that
  // waits for delayed tasks, under DeterministicLoop on the test's thread). The task must be short
  // and must not block: it only hands work on (submit) and sets the timer again (submitOnTimer).
  virtual void submitOnTimer(TimePoint due, Task task) = 0;
  virtual void runSync(const std::shared_ptr<QueueState>& q, const Task& task) = 0;
  virtual bool isCurrent(const QueueState& q) = 0;
};

// The scheduler in force: an installed DeterministicLoop, else the production one.
Scheduler& scheduler();
void installScheduler(Scheduler* s);  // nullptr restores production
Scheduler* installedScheduler();

// The queue whose task runs on this thread (null outside queue tasks).
const QueueState* currentQueue();
void setCurrentQueue(const QueueState* q);

class CurrentQueueScope {
 public:
  explicit CurrentQueueScope(const QueueState* q) : previous_(currentQueue()) { setCurrentQueue(q); }
  ~CurrentQueueScope() { setCurrentQueue(previous_); }
  CurrentQueueScope(const CurrentQueueScope&) = delete;
  CurrentQueueScope& operator=(const CurrentQueueScope&) = delete;

 private:
  const QueueState* previous_;
};

const std::shared_ptr<QueueState>& mainQueueState();

}  // namespace detail
}  // namespace orvella::rt
