#pragma once
// One device of a loaded driver as the host runs it: its clients, its I/O cycle on the device's
// clock, and configuration changes.
//
// The clock: the host follows the driver's zero time stamps (GetZeroTimeStamp, once per cycle)
// and wakes at every multiple of the I/O buffer size on the device's sample time line. A cycle
// woken at sample time S reads the input frames [S - N - input safety offset, S - safety) and
// writes the output frames from S + N + output safety offset on, N being the buffer size, so
// devices that share a clock share one grid of cycles.
// With an external clock the device schedules nothing: its owner runs each cycle (runCycle) with
// the cycle's sample time and length, e.g. once per cycle of a PipeWire graph that it drives at
// the times hostTimeAt() gives for its grid; N is then the cycle's length (at most the buffer
// size).
//
// Threads: the cycle runs on the device's serial queue ("orvella.audioserver.io"); startIO,
// stopIO, stopAll and performConfigurationChange may come from any thread, also from a client's
// proc inside the cycle. cycleMutex_ guards the clients, the clock record, the layout and the
// buffers, and is held for a whole cycle: stopIO returns only once the client will not be called
// again, and a configuration change runs while no cycle does (I/O is paused). Lock order:
// cycleMutex_, then the driver's own locks (inside driver calls).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/audioserver/AudioServerPlugIn.h"
#include "platform/audioserver/DeviceIOCycle.h"
#include "platform/runtime/Dispatch.h"

namespace orvella::audioserver {

class HostedDevice : public std::enable_shared_from_this<HostedDevice> {
 public:
  // runningChanged(true) when the first client starts, (false) when the last one stops; called
  // with no lock held.
  HostedDevice(hal::AudioServerPlugInDriverRef driver, hal::AudioObjectID localID, std::uint32_t bufferFrames,
               std::function<void(bool running)> runningChanged, bool externalClock = false);
  ~HostedDevice();
  HostedDevice(const HostedDevice&) = delete;
  HostedDevice& operator=(const HostedDevice&) = delete;

  hal::AudioObjectID localID() const { return localID_; }

  // Starts the driver's I/O for one more client; the proc is called once per cycle from then on.
  hal::OSStatus startIO(DeviceIOProc proc, std::uint32_t& outClientID);
  // After it returns the proc is not called again (from inside the proc: after this cycle).
  hal::OSStatus stopIO(std::uint32_t clientID);
  // Stops every client (the driver is being retired or the host shuts down).
  void stopAll();
  bool isRunningSomewhere() const { return liveClients_.load(std::memory_order_acquire) > 0; }

  // Pauses the cycle, lets the driver apply the change and re-reads the device's layout.
  hal::OSStatus performConfigurationChange(std::uint64_t action, void* info);

  // The sample time now on the device's clock as the host follows it (for tests and tools).
  double currentSampleTime();
  // The host time of a sample time on the device's clock as it is now.
  std::uint64_t hostTimeAt(double sampleTime);

  // External clock: one cycle of `frames` frames (at most the buffer size) woken at sample time
  // `cycleSample`, for the clients running now. kAudioHardwareNotRunningError without clients,
  // kAudioHardwareIllegalOperationError when the device runs its own clock. Not from a client's
  // proc.
  hal::OSStatus runCycle(std::int64_t cycleSample, std::uint32_t frames);

 private:
  struct Client {
    std::uint32_t id;
    DeviceIOProc proc;
    bool stopped;
  };
  struct Layout {
    hal::AudioObjectID inputStream = 0, outputStream = 0;  // 0: none
    std::uint32_t inputChannels = 0, outputChannels = 0;
    std::uint32_t inputSafetyOffset = 0, outputSafetyOffset = 0;
    double sampleRate = 0;
    bool supportedFormat = true;
  };

  void refreshLayout();
  void refreshClock();
  std::uint64_t hostTimeAtLocked(double sampleTime) const;
  double sampleTimeAt(std::uint64_t hostTime) const;
  void schedule(std::uint64_t generation);
  void runScheduledCycle(std::uint64_t generation);
  void performCycle(std::int64_t cycleSample, std::uint64_t now, std::uint32_t frames);
  hal::OSStatus stopLocked(std::uint32_t clientID, bool insideCycle, bool& becameIdle);
  // True on the thread running this device's cycle, whichever clock runs it.
  bool inCycle() const;

  hal::AudioServerPlugInDriverRef driver_;
  hal::AudioObjectID localID_;
  std::uint32_t bufferFrames_;
  std::function<void(bool)> runningChanged_;
  const bool externalClock_;
  rt::DispatchQueue queue_;

  std::mutex cycleMutex_;
  std::vector<Client> clients_;
  std::atomic<std::uint32_t> liveClients_{0};
  std::uint32_t nextClientID_ = 1;
  Layout layout_;
  bool willRead_ = false, willWrite_ = false;
  // The clock record: the last zero time stamp seen.
  double zeroSampleTime_ = 0;
  std::uint64_t zeroHostTime_ = 0;
  std::uint64_t seed_ = 0;
  double hostTicksPerFrame_ = 0;
  // The cycle grid.
  std::int64_t nextCycleSample_ = 0;
  std::uint64_t cycleCounter_ = 0;
  std::uint64_t generation_ = 0;
  std::vector<float> input_, mix_, clientOutput_;
};

}  // namespace orvella::audioserver
