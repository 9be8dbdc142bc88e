#pragma once
// The streams a capture device has open, held weakly, so that disconnecting the device can end
// them all. `State` has `bool end()` (ends the run; true when it was live) and `callbacks`.
//
// Threads: add() and take() run under the owning device's lock; endAll() runs without it, since
// the `ended` receivers may take locks of their own. setConnected() takes the lock itself.
#include <memory>
#include <mutex>
#include <vector>

namespace orvella {

template <class State>
class OpenCaptureStreams {
 public:
  void add(const std::shared_ptr<State>& state) {
    std::erase_if(streams_, [](const auto& s) { return s.expired(); });
    streams_.push_back(state);
  }
  const std::vector<std::weak_ptr<State>>& all() const { return streams_; }

  // The streams still open; the list is emptied.
  std::vector<std::shared_ptr<State>> take() {
    std::vector<std::shared_ptr<State>> open;
    for (auto& weak : streams_) {
      if (auto s = weak.lock()) open.push_back(std::move(s));
    }
    streams_.clear();
    return open;
  }

  // Ends each stream that is still running and tells its receiver.
  static void endAll(const std::vector<std::shared_ptr<State>>& open) {
    for (const auto& s : open) {
      if (s->end() && s->callbacks.ended) s->callbacks.ended();
    }
  }

  // A device's setConnected: `connected` (guarded by `mutex`, which also guards this list) takes
  // the new value; a disconnection ends every open stream, after `mutex` is let go.
  void setConnected(std::mutex& mutex, bool& connected, bool value) {
    std::vector<std::shared_ptr<State>> open;
    {
      std::lock_guard lock(mutex);
      connected = value;
      if (value) return;
      open = take();
    }
    endAll(open);
  }

 private:
  std::vector<std::weak_ptr<State>> streams_;
};

}  // namespace orvella
