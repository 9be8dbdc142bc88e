#include "platform/pipewire/PipeWireConnection.h"

#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

namespace orvella::pipewire {
namespace {

void initializeOnce() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// Hand-offs between our threads go through PipeWire's loops, whose own synchronisation lives in a
// library the thread sanitizer does not see into. Every hand-off releases this and every task
// acquires it before it runs (and releases it after a blocking call's task ran), which states the
// order PipeWire already gives.
std::atomic<std::uint64_t> gHandOff{0};
void handOver() { gHandOff.fetch_add(1, std::memory_order_release); }
void takeOver() { (void)gHandOff.load(std::memory_order_acquire); }

// Loop locks this thread holds (of any connection, counting each recursion).
thread_local int tLocksHeld = 0;

// How long a closing connection waits for the server to handle what it sent (the destructor says why).
constexpr std::chrono::seconds kClosingWait{1};

struct DataThreadCall {
  void (*function)(void*);
  void* object;
};

// The call as PipeWire's loop copied it into its queue: the queue orders that copy before this read
// with atomics of its own, inside the library the thread sanitizer does not see into, so the read
// is left out of its view (the hand-off below orders everything the call itself touches).
__attribute__((no_sanitize("thread"))) DataThreadCall queuedCall(const void* data) {
  DataThreadCall call;
  __builtin_memcpy(&call, data, sizeof call);
  return call;
}

int runDataThreadCall(spa_loop*, bool, std::uint32_t, const void* data, size_t, void*) {
  takeOver();
  const DataThreadCall call = queuedCall(data);
  call.function(call.object);
  return 0;
}

int runInvoked(spa_loop*, bool, std::uint32_t, const void*, size_t, void* userData) {
  takeOver();
  (*static_cast<const std::function<void()>*>(userData))();
  handOver();
  return 0;
}

}  // namespace

struct PipeWireConnection::PostedTask {
  std::function<void()> task;
  PostedTask* next = nullptr;
};

PipeWireConnection::Lock::Lock(const PipeWireConnection& connection) : loop_(connection.loop_) {
  assert(!connection.inDataThread() && "the loop lock is never taken on the data thread");
  pw_thread_loop_lock(loop_);
  ++tLocksHeld;
}

PipeWireConnection::Lock::~Lock() {
  --tLocksHeld;
  pw_thread_loop_unlock(loop_);
}

std::shared_ptr<PipeWireConnection> PipeWireConnection::connect(const std::string& applicationName,
                                                                std::string* error) {
  initializeOnce();
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return std::shared_ptr<PipeWireConnection>();
  };
  // The last reference may go on the connection's own loop or data thread (a posted task, a
  // callback holding the last user): a thread cannot stop and join itself, so another one ends it.
  std::shared_ptr<PipeWireConnection> c(new PipeWireConnection, [](PipeWireConnection* connection) {
    if (connection->loop_ && (connection->inLoopThread() || connection->inDataThread())) {
      std::thread([connection] { delete connection; }).detach();
    } else {
      delete connection;
    }
  });
  c->loop_ = pw_thread_loop_new("orvella.pipewire", nullptr);
  if (!c->loop_) return fail("cannot make a PipeWire loop");
  // client-rt.conf: the data thread runs at real-time priority where the system allows it.
  c->context_ = pw_context_new(pw_thread_loop_get_loop(c->loop_),
                               pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
  if (!c->context_) return fail("cannot make a PipeWire context");
  c->postedEvent_ = pw_loop_add_event(pw_thread_loop_get_loop(c->loop_), &PipeWireConnection::onPosted, c.get());
  if (!c->postedEvent_) return fail("cannot make a PipeWire loop event");
  if (pw_thread_loop_start(c->loop_) < 0) return fail("cannot start the PipeWire loop");

  Lock lock(*c);
  pw_properties* props = pw_properties_new(PW_KEY_APP_NAME, applicationName.c_str(), nullptr);
  c->core_ = pw_context_connect(c->context_, props, 0);
  if (!c->core_) return fail(std::string("no PipeWire session: ") + std::strerror(errno));
  static const pw_core_events events = [] {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.done = [](void* data, std::uint32_t id, int seq) {
      auto* self = static_cast<PipeWireConnection*>(data);
      if (id == PW_ID_CORE && seq > self->lastDoneSeq_) self->lastDoneSeq_ = seq;
      pw_thread_loop_signal(self->loop_, false);
    };
    e.error = [](void* data, std::uint32_t id, int, int res, const char*) {
      auto* self = static_cast<PipeWireConnection*>(data);
      if (id == PW_ID_CORE && res == -EPIPE) self->connected_.store(false);
      pw_thread_loop_signal(self->loop_, false);
    };
    return e;
  }();
  pw_core_add_listener(c->core_, &c->coreListener_, &events, c.get());
  c->connected_.store(true);
  return c;
}

spa_source* PipeWireConnection::addRepeatingTimer(std::chrono::milliseconds interval,
                                                  void (*function)(void*, std::uint64_t), void* data) const {
  pw_loop* loop = pw_thread_loop_get_loop(loop_);
  spa_source* timer = pw_loop_add_timer(loop, function, data);
  if (!timer) return nullptr;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(interval);
  timespec every{static_cast<time_t>(seconds.count()), static_cast<long>(std::chrono::nanoseconds(interval - seconds).count())};
  timespec first = every;
  pw_loop_update_timer(loop, timer, &first, &every, false);
  return timer;
}

PipeWireConnection::~PipeWireConnection() {
  // Before it closes, the connection lets the server handle everything it sent. The server waits
  // for the session manager before it finishes a binding of the "default" metadata, and PipeWire
  // 0.3.65 never finishes one whose client went away meanwhile: from then on the metadata's changes
  // reach none of its clients (Scripts/pipewire-metadata-fault shows it). A program or audio host
  // that ends right after it started (a restart, a reload) must not leave the session that way.
  if (core_ && tLocksHeld == 0) roundTrip(kClosingWait);
  if (loop_) pw_thread_loop_stop(loop_);
  if (postedEvent_) pw_loop_destroy_source(pw_thread_loop_get_loop(loop_), postedEvent_);
  // Tasks that never ran (the loop is gone) only let go of what they hold.
  for (PostedTask* task = posted_.exchange(nullptr, std::memory_order_acquire); task;) {
    delete std::exchange(task, task->next);
  }
  if (core_) {
    spa_hook_remove(&coreListener_);
    pw_core_disconnect(core_);
  }
  if (context_) pw_context_destroy(context_);
  if (loop_) pw_thread_loop_destroy(loop_);
}

bool PipeWireConnection::inDataThread() const {
  pw_data_loop* data = context_ ? pw_context_get_data_loop(context_) : nullptr;
  return data && pw_data_loop_in_thread(data);
}

bool PipeWireConnection::roundTrip(std::chrono::milliseconds timeout) const {
  assert(tLocksHeld == 0 && "a wait releases the loop lock only once");
  Lock lock(*this);
  if (!connected_.load()) return false;
  const int seq = pw_core_sync(core_, PW_ID_CORE, 0);
  timespec deadline{};
  pw_thread_loop_get_time(loop_, &deadline, std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count());
  while (lastDoneSeq_ < seq && connected_.load()) {
    if (pw_thread_loop_timed_wait_full(loop_, &deadline) == -ETIMEDOUT) return false;
  }
  return connected_.load();
}

void PipeWireConnection::invokeOnDataThread(const std::function<void()>& task) const {
  pw_data_loop* data = pw_context_get_data_loop(context_);
  if (!data || pw_data_loop_in_thread(data)) {
    task();
    return;
  }
  Lock lock(*this);
  handOver();
  pw_data_loop_invoke(data, runInvoked, 0, nullptr, 0, true, const_cast<std::function<void()>*>(&task));
  takeOver();
}

void PipeWireConnection::postToDataThread(void (*function)(void*), void* object) const {
  const DataThreadCall call{function, object};
  pw_data_loop* data = pw_context_get_data_loop(context_);
  if (!data) {
    function(object);
    return;
  }
  if (pw_data_loop_in_thread(data)) {  // runs the earlier posts, then this one, here
    pw_data_loop_invoke(data, runDataThreadCall, 0, &call, sizeof call, false, nullptr);
    return;
  }
  Lock lock(*this);
  handOver();
  pw_data_loop_invoke(data, runDataThreadCall, 0, &call, sizeof call, false, nullptr);
}

void PipeWireConnection::post(std::function<void()> task) const {
  if (inLoopThread()) {  // the lock is held there
    task();
    return;
  }
  auto* posted = new PostedTask{std::move(task)};
  posted->next = posted_.load(std::memory_order_relaxed);
  while (!posted_.compare_exchange_weak(posted->next, posted, std::memory_order_release, std::memory_order_relaxed)) {
  }
  // An eventfd write: safe from any thread, no queue of the loop's involved.
  pw_loop_signal_event(pw_thread_loop_get_loop(loop_), postedEvent_);
}

void PipeWireConnection::onPosted(void* data, std::uint64_t) { static_cast<PipeWireConnection*>(data)->runPosted(); }

void PipeWireConnection::runPosted() {
  // Oldest first.
  PostedTask* ordered = nullptr;
  for (PostedTask* task = posted_.exchange(nullptr, std::memory_order_acquire); task;) {
    PostedTask* next = task->next;
    task->next = ordered;
    ordered = task;
    task = next;
  }
  while (ordered) {
    PostedTask* task = std::exchange(ordered, ordered->next);
    task->task();
    delete task;
  }
}

}  // namespace orvella::pipewire
