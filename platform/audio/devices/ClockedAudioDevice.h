#pragma once
// The I/O half that every provider's device can share: the client list of the I/O contract
// (AudioDevice.h) and a clock that runs one cycle every bufferFrames frames.
//
// Clock: while at least one client runs, cycle k (frames k·F … k·F + F − 1 of the run, F =
// bufferFrames) runs at start + (k + 1)·F / r, where r = sampleRate · (1 + driftPPM · 1e-6) is the
// clock's true rate; the sample time restarts at 0 with every first start. The cycles are tasks
// of the device's serial queue "orvella.audiodevice.<name>", scheduled on the runtime's clock: on
// a worker thread at real rate in the program, on the test's thread at virtual time under
// rt::DeterministicLoop. A cycle more than eight periods late (an overloaded machine) re-anchors
// the clock instead of running a burst.
//
// One cycle: zero the input block, readInput(); call every running client in start order (each
// output client gets its own zeroed buffers); writeOutput() with the sum of the clients' output.
//
// Threads: startIO/stopIO from any thread; they run their change on the device queue (waiting
// for a cycle in progress) or inline when called from the queue itself (inside an I/O callback).
// The hooks and the callbacks run on the device queue. The client list and the buffers are
// touched only on that queue; the running-client count is atomic. Nothing is allocated inside a
// cycle: a client's output buffers are made when it starts.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/devices/AudioDevice.h"

namespace orvella {

class ClockedAudioDevice : public AudioDevice {
 public:
  struct Clock {
    double sampleRate = 48000;
    std::uint32_t bufferFrames = 512;
    double driftPPM = 0;  // how much faster (positive) the clock runs than its nominal rate
  };

  ~ClockedAudioDevice() override;

  std::uint32_t channelCount(AudioObjectPropertyScope scope) const override;
  double sampleRate() const override { return sampleRate_.load(); }
  std::uint32_t maximumFramesPerCycle() const override { return bufferFrames_; }
  OSStatus startIO(AudioDeviceIOProc proc, AudioDeviceIOProcID& id) override;
  OSStatus stopIO(AudioDeviceIOProcID id) override;
  bool isRunningSomewhere() const override { return runningClients_.load() > 0; }

  const rt::DispatchQueue& ioQueue() const { return queue_; }

 protected:
  ClockedAudioDevice(const std::string& name, std::uint32_t inputChannels, std::uint32_t outputChannels, Clock clock);

  // Hooks, on the device queue. willStartIO() runs before the first client starts; an error
  // refuses that start. didStopIO() runs after the last client stopped.
  virtual OSStatus willStartIO() { return kAudioHardwareNoError; }
  virtual void didStopIO() {}
  // Fills the (zeroed) input block of one cycle.
  virtual void readInput(const AudioIOCycle& /*cycle*/, AudioBufferList& /*input*/) {}
  // Receives the mix of the clients' output of one cycle.
  virtual void writeOutput(const AudioIOCycle& /*cycle*/, const AudioBufferList& /*mix*/) {}

  // A new nominal rate (a sample-rate change); a running clock re-anchors. Any thread.
  void setClockRate(double sampleRate);
  // Stops the clock for good; clients may still stop.
  void didWithdraw() override;

 private:
  struct Buffers {
    std::vector<float> storage;
    AudioBufferList list;
    void make(std::uint32_t channels, std::uint32_t frames);
    void clear();
  };
  struct Client {
    AudioDeviceIOProcID id = 0;
    AudioDeviceIOProc proc;
    Buffers output;
    bool active = true;
  };

  void startClock();
  void schedule();
  void runCycle(std::uint64_t generation);
  void removeInactiveClients();

  const std::uint32_t inputChannels_;
  const std::uint32_t outputChannels_;
  const std::uint32_t bufferFrames_;
  const double driftPPM_;
  std::atomic<double> sampleRate_;
  std::atomic<bool> withdrawn_{false};
  std::atomic<int> runningClients_{0};
  std::atomic<AudioDeviceIOProcID> nextClientID_{1};
  rt::DispatchQueue queue_;

  // Device queue only.
  std::vector<std::unique_ptr<Client>> clients_;  // stable while a callback adds a client
  Buffers input_;
  Buffers mix_;
  bool inCycle_ = false;
  std::uint64_t generation_ = 0;  // bumped on every (re)start and stop; stale cycles do nothing
  rt::TimePoint anchor_{};
  double anchorRate_ = 48000;
  std::uint64_t cyclesSinceAnchor_ = 0;
  std::int64_t sampleTime_ = 0;
};

}  // namespace orvella
