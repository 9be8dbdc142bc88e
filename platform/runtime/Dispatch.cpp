#include "platform/runtime/Dispatch.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <queue>
#include <vector>

#include <pthread.h>

#include "platform/runtime/MainLoop.h"
#include "platform/runtime/Scheduler.h"

namespace orvella::rt {
namespace detail {

namespace {
thread_local const QueueState* tCurrentQueue = nullptr;
std::atomic<Scheduler*> gInstalled{nullptr};

// Names the calling thread for ps, top and /proc (at most 15 characters are kept).
void nameThread(const std::string& name) { pthread_setname_np(pthread_self(), name.substr(0, 15).c_str()); }
}  // namespace

const QueueState* currentQueue() { return tCurrentQueue; }
void setCurrentQueue(const QueueState* q) { tCurrentQueue = q; }

struct SerialWorker {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Task> tasks;
  bool stopping = false;
  std::thread thread;

  static void loop(std::shared_ptr<SerialWorker> self, const QueueState* identity) {
    // "orvella.audiocapture" names its thread "audiocapture".
    const std::size_t dot = identity->label.rfind('.');
    nameThread(dot == std::string::npos ? identity->label : identity->label.substr(dot + 1));
    setCurrentQueue(identity);
    std::unique_lock lock(self->mutex);
    for (;;) {
      self->wake.wait(lock, [&] { return self->stopping || !self->tasks.empty(); });
      if (self->tasks.empty()) return;  // stopping and drained
      Task task = std::move(self->tasks.front());
      self->tasks.pop_front();
      lock.unlock();
      task();
      task = nullptr;  // release captures outside the lock
      lock.lock();
    }
  }
};

QueueState::QueueState(std::string l, QoS q, QueueKind k) : label(std::move(l)), qos(q), kind(k) {}

QueueState::~QueueState() {
  if (!worker) return;
  {
    std::lock_guard lock(worker->mutex);
    worker->stopping = true;
  }
  worker->wake.notify_all();
  if (worker->thread.get_id() == std::this_thread::get_id()) {
    worker->thread.detach();  // the last handle went away inside one of the queue's own tasks
  } else if (worker->thread.joinable()) {
    worker->thread.join();
  }
}

namespace {

struct MainState {
  std::mutex mutex;
  std::shared_ptr<MainQueueBackend> backend;
  std::thread::id mainThread = std::this_thread::get_id();
};

MainState& mainState() {
  static auto* state = new MainState;  // lives for the process; its threads may outlive main()
  return *state;
}

// The production scheduler: worker threads, a shared pool for the global queues and one timer
// thread for delayed tasks. Never destroyed, so that detached threads never see it go away.
class ThreadScheduler final : public Scheduler {
 public:
  TimePoint now() override { return Clock::now(); }

  void submit(const std::shared_ptr<QueueState>& q, TimePoint due, Task task) override {
    if (due > Clock::now()) {
      submitLater(q, due, std::move(task));
    } else {
      submitNow(q, std::move(task));
    }
  }

  void runSync(const std::shared_ptr<QueueState>& q, const Task& task) override {
    if (isCurrent(*q)) {
      task();
      return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    submitNow(q, [&task, &done] {
      task();
      done.set_value();
    });
    finished.wait();
  }

  bool isCurrent(const QueueState& q) override {
    if (q.kind == QueueKind::main) {
      std::lock_guard lock(mainState().mutex);
      return std::this_thread::get_id() == mainState().mainThread;
    }
    return currentQueue() == &q;
  }

 private:
  struct Delayed {
    TimePoint due;
    std::uint64_t order;
    std::shared_ptr<QueueState> queue;  // null: the task runs on the timer thread itself
    Task task;
    bool operator>(const Delayed& o) const { return due != o.due ? due > o.due : order > o.order; }
  };

  void submitNow(const std::shared_ptr<QueueState>& q, Task task) {
    switch (q->kind) {
      case QueueKind::main: {
        std::shared_ptr<MainQueueBackend> backend;
        {
          std::lock_guard lock(mainState().mutex);
          backend = mainState().backend;
        }
        if (!backend) backend = MainLoop::shared();
        backend->post(std::move(task));
        return;
      }
      case QueueKind::serial: {
        SerialWorker* worker = serialWorker(q);
        {
          std::lock_guard lock(worker->mutex);
          worker->tasks.push_back(std::move(task));
        }
        worker->wake.notify_one();
        return;
      }
      case QueueKind::concurrent:
        poolSubmit(q.get(), std::move(task));
        return;
    }
  }

  SerialWorker* serialWorker(const std::shared_ptr<QueueState>& q) {
    std::lock_guard lock(workersMutex_);
    if (!q->worker) {
      auto worker = std::make_shared<SerialWorker>();
      worker->thread = std::thread(&SerialWorker::loop, worker, q.get());
      q->worker = std::move(worker);
    }
    return q->worker.get();
  }

  void submitOnTimer(TimePoint due, Task task) override { submitLater(nullptr, due, std::move(task)); }

  void submitLater(const std::shared_ptr<QueueState>& q, TimePoint due, Task task) {
    bool wake = false;
    {
      std::lock_guard lock(timerMutex_);
      if (!timerThread_.joinable()) timerThread_ = std::thread([this] { timerLoop(); });
      // The timer thread sleeps until the earliest task is due: it is woken only when this one
      // comes first, and never by its own tasks (it looks at the heap again before it sleeps).
      wake = !tOnTimerThread && (delayed_.empty() || due < delayed_.top().due);
      delayed_.push(Delayed{due, nextOrder_++, q, std::move(task)});
    }
    if (wake) timerWake_.notify_one();
  }

  void timerLoop() {
    nameThread("orvella-timer");
    tOnTimerThread = true;
    std::unique_lock lock(timerMutex_);
    for (;;) {
      if (delayed_.empty()) {
        timerWake_.wait(lock);
        continue;
      }
      TimePoint due = delayed_.top().due;
      if (Clock::now() < due) {
        timerWake_.wait_until(lock, due);
        continue;
      }
      Delayed next = std::move(const_cast<Delayed&>(delayed_.top()));
      delayed_.pop();
      lock.unlock();
      if (next.queue) {
        submitNow(next.queue, std::move(next.task));
        next.queue.reset();
      } else {
        next.task();
      }
      next.task = nullptr;  // release captures outside the lock
      lock.lock();
    }
  }

  static thread_local bool tOnTimerThread;

  struct PoolTask {
    const QueueState* queue;
    Task task;
  };

  void poolSubmit(const QueueState* q, Task task) {
    {
      std::lock_guard lock(poolMutex_);
      if (pool_.empty()) {
        unsigned n = std::max(2u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < n; ++i) pool_.emplace_back([this] { poolLoop(); });
        for (auto& t : pool_) t.detach();
      }
      poolTasks_.push_back(PoolTask{q, std::move(task)});
    }
    poolWake_.notify_one();
  }

  void poolLoop() {
    nameThread("orvella-pool");
    std::unique_lock lock(poolMutex_);
    for (;;) {
      poolWake_.wait(lock, [&] { return !poolTasks_.empty(); });
      PoolTask next = std::move(poolTasks_.front());
      poolTasks_.pop_front();
      lock.unlock();
      {
        CurrentQueueScope scope(next.queue);
        next.task();
        next.task = nullptr;
      }
      lock.lock();
    }
  }

  std::mutex workersMutex_;

  std::mutex timerMutex_;
  std::condition_variable timerWake_;
  std::priority_queue<Delayed, std::vector<Delayed>, std::greater<>> delayed_;
  std::uint64_t nextOrder_ = 0;
  std::thread timerThread_;

  std::mutex poolMutex_;
  std::condition_variable poolWake_;
  std::deque<PoolTask> poolTasks_;
  std::vector<std::thread> pool_;
};

thread_local bool ThreadScheduler::tOnTimerThread = false;

Scheduler& productionScheduler() {
  static auto* scheduler = new ThreadScheduler;
  return *scheduler;
}

}  // namespace

Scheduler& scheduler() {
  Scheduler* s = gInstalled.load(std::memory_order_acquire);
  return s ? *s : productionScheduler();
}

void installScheduler(Scheduler* s) { gInstalled.store(s, std::memory_order_release); }
Scheduler* installedScheduler() { return gInstalled.load(std::memory_order_acquire); }

const std::shared_ptr<QueueState>& mainQueueState() {
  static auto* state = new std::shared_ptr<QueueState>(std::make_shared<QueueState>("main", QoS::userInteractive, QueueKind::main));
  return *state;
}

}  // namespace detail

void setMainQueueBackend(std::shared_ptr<MainQueueBackend> backend) {
  auto& state = detail::mainState();
  std::lock_guard lock(state.mutex);
  state.backend = std::move(backend);
  state.mainThread = std::this_thread::get_id();
}

void markMainThread() {
  auto& state = detail::mainState();
  std::lock_guard lock(state.mutex);
  state.mainThread = std::this_thread::get_id();
}

TimePoint now() { return detail::scheduler().now(); }

double secondsBetween(TimePoint from, TimePoint to) {
  return std::chrono::duration<double>(to - from).count();
}

WorkItem::WorkItem(Task task) : task_(std::move(task)), cancelled_(std::make_shared<std::atomic<bool>>(false)) {}
void WorkItem::cancel() { cancelled_->store(true); }
bool WorkItem::isCancelled() const { return cancelled_->load(); }
void WorkItem::perform() {
  if (!isCancelled() && task_) task_();
}

DispatchQueue::DispatchQueue(std::string label, QoS qos)
    : state_(std::make_shared<detail::QueueState>(std::move(label), qos, detail::QueueKind::serial)) {}

DispatchQueue::DispatchQueue(std::shared_ptr<detail::QueueState> state) : state_(std::move(state)) {}

DispatchQueue DispatchQueue::main() { return DispatchQueue(detail::mainQueueState()); }

DispatchQueue DispatchQueue::global(QoS qos) {
  static auto* queues = [] {
    auto* q = new std::shared_ptr<detail::QueueState>[5];
    const char* names[5] = {"global.userInteractive", "global.userInitiated", "global.default",
                            "global.utility", "global.background"};
    for (int i = 0; i < 5; ++i)
      q[i] = std::make_shared<detail::QueueState>(names[i], static_cast<QoS>(i), detail::QueueKind::concurrent);
    return q;
  }();
  return DispatchQueue(queues[static_cast<int>(qos)]);
}

const std::string& DispatchQueue::label() const { return state_->label; }
bool DispatchQueue::isMain() const { return state_->kind == detail::QueueKind::main; }

void DispatchQueue::async(Task task) const {
  auto& s = detail::scheduler();
  s.submit(state_, s.now(), std::move(task));
}

void DispatchQueue::async(const WorkItemPtr& item) const {
  async([item] { item->perform(); });
}

void DispatchQueue::asyncAfter(Duration delay, Task task) const {
  auto& s = detail::scheduler();
  s.submit(state_, s.now() + std::max(delay, Duration::zero()), std::move(task));
}

void DispatchQueue::asyncAfter(Duration delay, const WorkItemPtr& item) const {
  asyncAfter(delay, [item] { item->perform(); });
}

void DispatchQueue::sync(const Task& task) const { detail::scheduler().runSync(state_, task); }

bool DispatchQueue::isCurrent() const { return detail::scheduler().isCurrent(*state_); }

// Each tick falls due on the scheduler's timer, which sets the next tick there and then (so the
// timer thread wakes once a tick) and hands the call to the queue. Ticks keep to the grid of
// start() + k * interval; a tick whose call is still waiting on the queue or running hands on no
// second call, and ticks the timer itself missed (a suspended machine) are skipped, not caught up.
struct RepeatingTimer::State {
  State(DispatchQueue q, Duration i, Task b) : queue(std::move(q)), interval(i), block(std::move(b)) {}
  DispatchQueue queue;
  Duration interval;
  Task block;
  std::mutex mutex;  // guards the three below; never held while the block runs
  std::uint64_t generation = 0;
  bool running = false;
  bool callPending = false;  // this generation's call is on the queue or running

  static void schedule(std::shared_ptr<State> self, std::uint64_t gen, TimePoint due) {
    detail::scheduler().submitOnTimer(
        due, [self = std::move(self), gen, due]() mutable { tick(std::move(self), gen, due); });
  }

  // On the timer, when the tick `due` has come.
  static void tick(std::shared_ptr<State> self, std::uint64_t gen, TimePoint due) {
    auto& s = detail::scheduler();
    const TimePoint current = s.now();
    bool stopped = false, call = false;
    {
      std::lock_guard lock(self->mutex);
      stopped = !self->running || self->generation != gen;
      call = !stopped && !self->callPending;
      if (!stopped) self->callPending = true;
    }
    if (stopped) {
      // The last reference may end the queue, and a serial queue's end waits for its thread: that
      // is left to the queue itself rather than to the timer thread.
      auto queue = self->queue.state_;
      s.submit(queue, current, [done = std::move(self)] {});
      return;
    }
    TimePoint next = due + self->interval;
    if (next <= current) next += self->interval * ((current - next) / self->interval + 1);
    if (call) s.submit(self->queue.state_, current, [self, gen] { self->fire(gen); });
    schedule(std::move(self), gen, next);
  }

  // On the queue.
  void fire(std::uint64_t gen) {
    {
      std::lock_guard lock(mutex);
      if (!running || generation != gen) return;
    }
    block();
    std::lock_guard lock(mutex);
    if (generation == gen) callPending = false;
  }
};

RepeatingTimer::RepeatingTimer(DispatchQueue queue, Duration interval, Task block)
    : state_(std::make_shared<State>(std::move(queue), std::max(interval, Duration(1)), std::move(block))) {}

RepeatingTimer::~RepeatingTimer() { cancel(); }

void RepeatingTimer::start() {
  std::uint64_t gen = 0;
  {
    std::lock_guard lock(state_->mutex);
    state_->running = true;
    state_->callPending = false;
    gen = ++state_->generation;
  }
  State::schedule(state_, gen, rt::now() + state_->interval);
}

void RepeatingTimer::cancel() {
  std::lock_guard lock(state_->mutex);
  state_->running = false;
  ++state_->generation;
}

bool RepeatingTimer::isRunning() const {
  std::lock_guard lock(state_->mutex);
  return state_->running;
}

}  // namespace orvella::rt
