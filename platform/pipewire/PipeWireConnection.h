#pragma once
// One connection to the user's PipeWire session: a thread loop of its own, a context and a core,
// configured as PipeWire's real-time clients are (client-rt.conf: a real-time data thread).
// Every PipeWire object made on the connection (registry, proxies, streams) is made and used with
// the loop's lock held (Lock), and their events arrive on the loop thread with the lock held.
// Streams made with PW_STREAM_FLAG_RT_PROCESS call process() on the context's data thread.
//
// Threads: connect(), roundTrip(), invokeOnDataThread() and post() from any thread except where
// noted. Lock order: the loop lock first, then any lock of the objects whose events it delivers.
// The loop lock is never taken on the data thread: whoever holds it may wait for the data thread
// (a stream's teardown does, and so does invokeOnDataThread()).
//
// The loops' task queues (pw_loop_invoke) take one producer at a time, and a loop wakes whichever
// blocked caller reads its acknowledgement first. PipeWire itself calls into the data loop with
// the loop lock held, so every call of ours into the data loop holds it too; and post() keeps a
// queue of its own, so that no thread but PipeWire's own ever puts a task into the loop's.
// The last reference may go anywhere, the loop and data threads included (another thread then
// stops and destroys the connection: no thread can join itself).
#include <pipewire/pipewire.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace orvella::pipewire {

class PipeWireConnection {
 public:
  // Null, with the reason in `error`, when no session answers (no socket, refused, gone). The
  // socket is PipeWire's usual choice: $PIPEWIRE_REMOTE, else "pipewire-0" in the runtime folder.
  static std::shared_ptr<PipeWireConnection> connect(const std::string& applicationName, std::string* error = nullptr);
  // Waits (at most a second) until the server has handled everything sent, then closes.
  ~PipeWireConnection();
  PipeWireConnection(const PipeWireConnection&) = delete;
  PipeWireConnection& operator=(const PipeWireConnection&) = delete;

  // The loop lock (recursive). Never on the data thread.
  class Lock {
   public:
    explicit Lock(const PipeWireConnection& connection);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pw_thread_loop* loop_;
  };

  // With the lock held.
  pw_core* core() const { return core_; }
  pw_context* context() const { return context_; }
  pw_thread_loop* threadLoop() const { return loop_; }

  // With the lock held: a timer on the loop thread calling `function(data, expirations)` every
  // `interval`, the first time one interval from now; null when the loop cannot make one. Destroy
  // it with pw_loop_destroy_source() on threadLoop()'s loop, with the lock held.
  spa_source* addRepeatingTimer(std::chrono::milliseconds interval, void (*function)(void*, std::uint64_t), void* data) const;

  // False once the server closed the connection.
  bool isConnected() const { return connected_.load(); }
  bool inLoopThread() const { return pw_thread_loop_in_thread(loop_); }
  bool inDataThread() const;

  // Waits until the server has answered everything sent before, so that registry globals and the
  // info of bound objects have arrived. Not on the loop thread, and without the lock (a wait
  // releases it only once). False on timeout or a lost connection.
  bool roundTrip(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  // Runs `task` on the data thread and waits for it (inline when already there, or while the data
  // thread does not run). Takes the loop lock meanwhile (also when the caller holds it).
  void invokeOnDataThread(const std::function<void()>& task) const;
  // Runs `task` on the loop thread with the lock held: later, in the order posted, or inline when
  // called there. From any thread, the data thread included: for work the data thread must not do
  // itself (it never waits for it). Takes no lock.
  void post(std::function<void()> task) const;
  // Runs function(object) on the data thread: later, or inline when called there. Allocates
  // nothing; several posts run in order, and before a later invokeOnDataThread() returns. Off the
  // data thread it takes the loop lock.
  void postToDataThread(void (*function)(void* object), void* object) const;

 private:
  struct PostedTask;
  PipeWireConnection() = default;
  static void onPosted(void* data, std::uint64_t count);
  // Loop thread, lock held.
  void runPosted();

  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  spa_hook coreListener_{};
  std::atomic<bool> connected_{false};
  // Under the loop lock: the last sequence number the server confirmed.
  int lastDoneSeq_ = -1;
  // Tasks posted and not run yet, newest first; the event wakes the loop thread for them.
  mutable std::atomic<PostedTask*> posted_{nullptr};
  spa_source* postedEvent_ = nullptr;
};

}  // namespace orvella::pipewire
