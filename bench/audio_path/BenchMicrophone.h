#pragma once
// A microphone of the benchmark's own in the PipeWire session: a source node that drives its
// graph from a timer on its connection's data thread, as a sound card's driver does. Sample n is
// "spoken" at start + n / rate on the monotonic clock; the timer fires when a cycle's last sample
// has been spoken (at the end of the cycle on that grid), so the cycle's own length is part of
// the delay any reader measures, as with a real microphone. A late wake-up runs late; the cycles
// never skip a sample.
//
// Threads: made and destroyed off the data thread; the timer and process() on the data thread.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/pipewire/PipeWireConnection.h"

namespace orvella::bench {

class BenchMicrophone {
 public:
  static constexpr double kRate = 48000;
  static constexpr std::uint32_t kChannels = 2;
  using Signal = float (*)(std::int64_t sample);

  // Null, with the reason in `error`, when the node cannot be made.
  static std::unique_ptr<BenchMicrophone> make(std::shared_ptr<pipewire::PipeWireConnection> connection,
                                               std::string name, Signal signal, std::string* error);
  ~BenchMicrophone();
  BenchMicrophone(const BenchMicrophone&) = delete;
  BenchMicrophone& operator=(const BenchMicrophone&) = delete;

  // Monotonic nanoseconds at which sample n was spoken; 0 before the first reader came.
  std::int64_t spokenAtNs(std::int64_t sample) const;
  // Frames of the latest cycle (the graph's quantum), and how late its timer fired at most.
  std::uint32_t cycleFrames() const { return cycleFrames_.load(); }
  std::int64_t latestWakeNs() const { return latestWake_.load(); }
  void resetLatestWake() { latestWake_.store(0); }

 private:
  BenchMicrophone(std::shared_ptr<pipewire::PipeWireConnection> connection, std::string name, Signal signal);
  bool connect(std::string* error);
  static void onStateChanged(void* data, pw_stream_state old, pw_stream_state state, const char* error);
  static void onIOChanged(void* data, std::uint32_t id, void* area, std::uint32_t size);
  static void onProcess(void* data);
  static void onTimer(void* data, std::uint64_t expirations);
  static void startGrid(void* data);
  static void stopGrid(void* data);
  std::uint32_t quantum() const;
  void arm(std::int64_t atNs);

  const std::shared_ptr<pipewire::PipeWireConnection> connection_;
  const std::string name_;
  const Signal signal_;
  pw_stream* stream_ = nullptr;  // loop lock
  spa_hook listener_{};
  std::atomic<spa_io_position*> position_{nullptr};
  std::atomic<bool> streaming_{false};
  std::atomic<std::int64_t> start_{0};
  std::atomic<std::uint32_t> cycleFrames_{0};
  std::atomic<std::int64_t> latestWake_{0};
  // Data thread.
  spa_source* timer_ = nullptr;
  std::int64_t sample_ = 0;  // the next sample to hand out
  bool running_ = false;
};

}  // namespace orvella::bench
