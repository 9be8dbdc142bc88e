#pragma once
// One connection to the user's PipeWire session: a thread loop of its own, a context and a core,
// configured as PipeWire's real-time clients are (client-rt.conf: a real-time data thread).
// Every PipeWire object made on the connection (registry, proxies, streams) is made and used with
// the loop's lock held (Lock), and their events arrive on the loop thread with the lock held.
// Streams made with PW_STREAM_FLAG_RT_PROCESS call process() on the context's data thread.
//
// Threads: connect(), roundTrip(), invokeOnDataThread() and post() from any thread except where
// noted. Lock order: the loop lock first, then any lock of the objects whose events it delivers;
// never block on the data thread (invokeOnDataThread) while holding the loop lock, since a stream
// being torn down under that lock waits for the data thread in turn.
#include <pipewire/pipewire.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace orvella::pipewire {

class PipeWireConnection {
 public:
  // Null, with the reason in `error`, when no session answers (no socket, refused, gone). The
  // socket is PipeWire's usual choice: $PIPEWIRE_REMOTE, else "pipewire-0" in the runtime folder.
  static std::shared_ptr<PipeWireConnection> connect(const std::string& applicationName, std::string* error = nullptr);
  ~PipeWireConnection();
  PipeWireConnection(const PipeWireConnection&) = delete;
  PipeWireConnection& operator=(const PipeWireConnection&) = delete;

  class Lock {
   public:
    explicit Lock(const PipeWireConnection& connection) : loop_(connection.loop_) { pw_thread_loop_lock(loop_); }
    ~Lock() { pw_thread_loop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pw_thread_loop* loop_;
  };

  // With the lock held.
  pw_core* core() const { return core_; }
  pw_context* context() const { return context_; }
  pw_thread_loop* threadLoop() const { return loop_; }

  // False once the server closed the connection.
  bool isConnected() const { return connected_.load(); }
  bool inLoopThread() const { return pw_thread_loop_in_thread(loop_); }
  bool inDataThread() const;

  // Waits until the server has answered everything sent before, so that registry globals and the
  // info of bound objects have arrived. Not on the loop thread, without the lock. False on timeout
  // or a lost connection.
  bool roundTrip(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  // Runs `task` on the data thread and waits for it (inline when already there, or while the data
  // thread does not run). Not with the loop lock held.
  void invokeOnDataThread(const std::function<void()>& task) const;
  // Runs `task` on the loop thread with the lock held: later, or inline when called there. For
  // work the data thread must not do itself (it never waits for it).
  void post(std::function<void()> task) const;
  // Runs function(object) on the data thread: later, or inline when called there. Allocates
  // nothing; several posts run in order, and before a later invokeOnDataThread() returns.
  void postToDataThread(void (*function)(void* object), void* object) const;

 private:
  PipeWireConnection() = default;

  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  spa_hook coreListener_{};
  std::atomic<bool> connected_{false};
  // Under the loop lock: the last sequence number the server confirmed.
  int lastDoneSeq_ = -1;
};

}  // namespace orvella::pipewire
