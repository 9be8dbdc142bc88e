/*
 * Runs one driver device's I/O on a grid of cycles at multiples of the buffer size on the device's
 * sample time line. It reads the stream layout and the clock anchor from the driver, then either
 * schedules its own cycles on a serial queue or leaves each cycle to an owner calling runCycle. A
 * cycle reads input through the driver's I/O operations, calls each client not marked stopped with
 * the shared input and a zeroed output buffer of its own, sums those outputs into a mix and writes
 * the mix back. cycleMutex_ is held across the whole cycle, and a thread-local marker lets calls
 * made from a client's proc skip taking it again. The first start anchors the grid and schedules
 * the first wake; the last stop bumps the generation so the queued wake discards itself.
 */
#include "platform/audioserver/HostedDevice.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/system/SystemServices.h"

namespace orvella::audioserver {

using namespace hal;

namespace {

// Cycles further behind than this are skipped (an overload); the grid restarts at the present.
constexpr std::int64_t kMaxLateBuffers = 8;

// Reads a fixed-size property, naming this process as the client; it succeeds only with no error
// and a reply of exactly sizeof(T) bytes.
template <class T>
bool readProperty(AudioServerPlugInDriverRef driver, AudioObjectID object, AudioObjectPropertySelector selector,
                  AudioObjectPropertyScope scope, T& value) {
  const AudioObjectPropertyAddress address{selector, scope, kAudioObjectPropertyElementMain};
  std::uint32_t size = 0;
  const OSStatus status =
      (*driver)->GetPropertyData(driver, object, getpid(), &address, 0, nullptr, sizeof(T), &size, &value);
  return status == kAudioHardwareNoError && size == sizeof(T);
}

// The first stream of the device in `scope`, or 0.
AudioObjectID firstStream(AudioServerPlugInDriverRef driver, AudioObjectID device, AudioObjectPropertyScope scope) {
  // Room for eight stream IDs, of which only the first is used; a reply shorter than one ID means
  // no stream, so the result is 0.
  AudioObjectID streams[8] = {};
  const AudioObjectPropertyAddress address{kAudioDevicePropertyStreams, scope, kAudioObjectPropertyElementMain};
  std::uint32_t size = 0;
  if ((*driver)->GetPropertyData(driver, device, getpid(), &address, 0, nullptr, sizeof streams, &size, streams) !=
          kAudioHardwareNoError ||
      size < sizeof(AudioObjectID)) {
    return 0;
  }
  return streams[0];
}

// Interleaved float means bytes per frame equal 4 × channels, e.g. 8 for stereo; a non-interleaved
// stereo format reports 4 and is rejected.
bool isInterleavedFloat(const AudioStreamBasicDescription& f) {
  return f.mFormatID == kAudioFormatLinearPCM && (f.mFormatFlags & kAudioFormatFlagIsFloat) &&
         f.mBitsPerChannel == 32 && f.mChannelsPerFrame > 0 && f.mFramesPerPacket == 1 &&
         f.mBytesPerFrame == 4 * f.mChannelsPerFrame;
}

}  // namespace

// The buffer size is raised to at least 1 so the grid arithmetic never divides by zero.
// refreshLayout expects cycleMutex_ held, hence the lock even here.
HostedDevice::HostedDevice(AudioServerPlugInDriverRef driver, AudioObjectID localID, std::uint32_t bufferFrames,
                           std::function<void(bool)> runningChanged, bool externalClock)
    : driver_(driver),
      localID_(localID),
      bufferFrames_(std::max<std::uint32_t>(bufferFrames, 1)),
      runningChanged_(std::move(runningChanged)),
      externalClock_(externalClock),
      queue_("orvella.audioserver.io", rt::QoS::userInteractive) {
  std::lock_guard lock(cycleMutex_);
  refreshLayout();
}

HostedDevice::~HostedDevice() = default;

namespace {
// The device whose cycle the calling thread is running (its own queue's thread, or whichever
// thread runs an external clock's cycle).
thread_local const HostedDevice* tCycleDevice = nullptr;

// Marks the calling thread as running this device's cycle for the marker's lifetime, restoring the
// previous value so a cycle run inside another device's cycle on the same thread unwinds
// correctly.
class CycleMarker {
 public:
  explicit CycleMarker(const HostedDevice* device) : previous_(tCycleDevice) { tCycleDevice = device; }
  ~CycleMarker() { tCycleDevice = previous_; }
  CycleMarker(const CycleMarker&) = delete;
  CycleMarker& operator=(const CycleMarker&) = delete;

 private:
  const HostedDevice* previous_;
};
}  // namespace

// std::mutex is not recursive, so callers lock only when this is false; locking from inside a proc
// would deadlock.
bool HostedDevice::inCycle() const { return tCycleDevice == this; }

// Builds a fresh Layout and assigns it whole. A stream whose virtual format cannot be read or is
// not interleaved float leaves its channel count 0 and marks the layout unsupported, as does a
// sample rate that is not positive; startIO then refuses.
void HostedDevice::refreshLayout() {
  Layout l;
  l.inputStream = firstStream(driver_, localID_, kAudioObjectPropertyScopeInput);
  l.outputStream = firstStream(driver_, localID_, kAudioObjectPropertyScopeOutput);
  readProperty(driver_, localID_, kAudioDevicePropertySafetyOffset, kAudioObjectPropertyScopeInput,
               l.inputSafetyOffset);
  readProperty(driver_, localID_, kAudioDevicePropertySafetyOffset, kAudioObjectPropertyScopeOutput,
               l.outputSafetyOffset);
  readProperty(driver_, localID_, kAudioDevicePropertyNominalSampleRate, kAudioObjectPropertyScopeGlobal,
               l.sampleRate);
  for (auto [stream, channels] : {std::pair{l.inputStream, &l.inputChannels}, {l.outputStream, &l.outputChannels}}) {
    if (!stream) continue;
    AudioStreamBasicDescription format{};
    if (readProperty(driver_, stream, kAudioStreamPropertyVirtualFormat, kAudioObjectPropertyScopeGlobal, format) &&
        isInterleavedFloat(format)) {
      *channels = format.mChannelsPerFrame;
    } else {
      l.supportedFormat = false;
    }
  }
  if (!(l.sampleRate > 0)) l.supportedFormat = false;
  layout_ = l;

  std::uint32_t numerator = 1, denominator = 1;
  OrvellaSystem_HostTimeBase(&numerator, &denominator);
  // With numerator/denominator converting ticks to nanoseconds, ticks per frame is
  // (denominator/numerator) × ns per frame; e.g. 1/1 at 48000 Hz gives about 20833.33.
  hostTicksPerFrame_ =
      l.sampleRate > 0 ? (double(denominator) / double(numerator)) * 1'000'000'000.0 / l.sampleRate : 0;
  // Sized for a full buffer at the current channel counts; cycles use only their prefix.
  // clientOutput_ matches mix_ because it is summed into it sample for sample.
  input_.assign(std::size_t(bufferFrames_) * l.inputChannels, 0.0f);
  mix_.assign(std::size_t(bufferFrames_) * l.outputChannels, 0.0f);
  clientOutput_.assign(mix_.size(), 0.0f);
}

// On failure the previous anchor stays, so times keep extrapolating from the last stamp the driver
// gave.
void HostedDevice::refreshClock() {
  double sampleTime = 0;
  std::uint64_t hostTime = 0, seed = 0;
  if ((*driver_)->GetZeroTimeStamp(driver_, localID_, 0, &sampleTime, &hostTime, &seed) == kAudioHardwareNoError) {
    zeroSampleTime_ = sampleTime;
    zeroHostTime_ = hostTime;
    seed_ = seed;
  }
}

std::uint64_t HostedDevice::hostTimeAtLocked(double sampleTime) const {
  // Rounded up so a wake never comes before its sample: one frame past the anchor at 20833.33
  // ticks per frame gives 20834.
  const double ticks = std::ceil((sampleTime - zeroSampleTime_) * hostTicksPerFrame_);
  // Going through int64 lets a sample before the anchor give negative ticks, which wrap in the
  // unsigned add to a host time before zeroHostTime_.
  return zeroHostTime_ + static_cast<std::uint64_t>(static_cast<std::int64_t>(ticks));
}

double HostedDevice::sampleTimeAt(std::uint64_t hostTime) const {
  // The unsigned difference is reinterpreted as signed, so host times before the anchor give
  // sample times before it.
  const auto ticks = static_cast<double>(static_cast<std::int64_t>(hostTime - zeroHostTime_));
  return zeroSampleTime_ + ticks / hostTicksPerFrame_;
}

double HostedDevice::currentSampleTime() {
  std::unique_lock lock(cycleMutex_, std::defer_lock);
  if (!inCycle()) lock.lock();
  refreshClock();
  return hostTicksPerFrame_ > 0 ? sampleTimeAt(OrvellaSystem_HostTime()) : 0;
}

std::uint64_t HostedDevice::hostTimeAt(double sampleTime) {
  std::unique_lock lock(cycleMutex_, std::defer_lock);
  if (!inCycle()) lock.lock();
  refreshClock();
  return hostTimeAtLocked(sampleTime);
}

hal::OSStatus HostedDevice::runCycle(std::int64_t cycleSample, std::uint32_t frames) {
  if (!externalClock_) return kAudioHardwareIllegalOperationError;
  std::lock_guard lock(cycleMutex_);
  if (liveClients_.load(std::memory_order_acquire) == 0) return kAudioHardwareNotRunningError;
  refreshClock();
  // Frames are clamped to the buffer size so the cycle fits the buffers, e.g. 1024 requested with
  // a 512-frame buffer runs 512.
  performCycle(cycleSample, OrvellaSystem_HostTime(), std::clamp<std::uint32_t>(frames, 1, bufferFrames_));
  return kAudioHardwareNoError;
}

void HostedDevice::schedule(std::uint64_t generation) {
  const std::uint64_t wake = hostTimeAtLocked(double(nextCycleSample_));
  const std::uint64_t now = OrvellaSystem_HostTime();
  const auto delay = wake > now ? std::chrono::nanoseconds(wake - now) : std::chrono::nanoseconds(0);
  // The weak reference keeps a wake from running a destroyed device, and the captured generation
  // lets runScheduledCycle drop wakes from an earlier run; a wake already in the past fires at
  // once.
  queue_.asyncAfter(std::chrono::duration_cast<rt::Duration>(delay),
                    rt::weakly(shared_from_this(), [generation](HostedDevice& d) { d.runScheduledCycle(generation); }));
}

hal::OSStatus HostedDevice::startIO(DeviceIOProc proc, std::uint32_t& outClientID) {
  bool becameRunning = false;
  {
    std::unique_lock lock(cycleMutex_, std::defer_lock);
    if (!inCycle()) lock.lock();
    if (!layout_.supportedFormat || (!layout_.inputStream && !layout_.outputStream)) {
      return kAudioDeviceUnsupportedFormatError;
    }
    // The ID is taken before the driver's StartIO; on failure the client is not recorded and that
    // ID is simply skipped.
    const std::uint32_t id = nextClientID_++;
    if (const OSStatus status = (*driver_)->StartIO(driver_, localID_, id)) return status;
    clients_.push_back(Client{id, std::move(proc), false});
    outClientID = id;
    // Only the first client asks the driver which operations it performs; later clients reuse
    // willRead_ and willWrite_.
    if (liveClients_.fetch_add(1, std::memory_order_acq_rel) == 0) {
      becameRunning = true;
      Boolean willDo = false, inPlace = false;
      willRead_ = layout_.inputStream &&
                  (*driver_)->WillDoIOOperation(driver_, localID_, id, kAudioServerPlugInIOOperationReadInput,
                                                &willDo, &inPlace) == kAudioHardwareNoError &&
                  willDo;
      willWrite_ = layout_.outputStream &&
                   (*driver_)->WillDoIOOperation(driver_, localID_, id, kAudioServerPlugInIOOperationWriteMix,
                                                 &willDo, &inPlace) == kAudioHardwareNoError &&
                   willDo;
      if (!inCycle() && !externalClock_) {  // from inside its own cycle the running grid simply goes on
        refreshClock();
        const double now = sampleTimeAt(OrvellaSystem_HostTime());
        const auto n = std::int64_t(bufferFrames_);
        // The first grid point after now: now 1000.5 with 512 frames gives floor(1.95) + 1 = 2, so
        // 1024.
        nextCycleSample_ = (static_cast<std::int64_t>(std::floor(now / double(n))) + 1) * n;
        schedule(++generation_);
      }
    }
  }
  // Called after the lock is released so the callback may call back into the device.
  if (becameRunning && runningChanged_) runningChanged_(true);
  return kAudioHardwareNoError;
}

// Only a client not yet stopped is found, so a second stop of the same ID is refused. Inside the
// cycle the entry is only marked, since erasing would shift the indices performCycle is looping
// over.
hal::OSStatus HostedDevice::stopLocked(std::uint32_t clientID, bool insideCycle, bool& becameIdle) {
  auto it = std::find_if(clients_.begin(), clients_.end(),
                         [&](const Client& c) { return c.id == clientID && !c.stopped; });
  if (it == clients_.end()) return kAudioHardwareIllegalOperationError;
  (*driver_)->StopIO(driver_, localID_, clientID);
  if (insideCycle) {
    it->stopped = true;  // erased after the cycle's loop over the clients
  } else {
    clients_.erase(it);
  }
  if (liveClients_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    becameIdle = true;
    ++generation_;  // the scheduled cycle finds itself stale
  }
  return kAudioHardwareNoError;
}

hal::OSStatus HostedDevice::stopIO(std::uint32_t clientID) {
  bool becameIdle = false;
  OSStatus status;
  {
    const bool insideCycle = inCycle();
    std::unique_lock lock(cycleMutex_, std::defer_lock);
    if (!insideCycle) lock.lock();
    status = stopLocked(clientID, insideCycle, becameIdle);
  }
  if (becameIdle && runningChanged_) runningChanged_(false);
  return status;
}

void HostedDevice::stopAll() {
  bool becameIdle = false;
  {
    const bool insideCycle = inCycle();
    std::unique_lock lock(cycleMutex_, std::defer_lock);
    if (!insideCycle) lock.lock();
    std::vector<std::uint32_t> ids;
    for (const auto& c : clients_) {
      if (!c.stopped) ids.push_back(c.id);
    }
    // IDs are collected first because stopLocked may erase from clients_; individual statuses are
    // ignored.
    for (auto id : ids) stopLocked(id, insideCycle, becameIdle);
  }
  if (becameIdle && runningChanged_) runningChanged_(false);
}

hal::OSStatus HostedDevice::performConfigurationChange(std::uint64_t action, void* info) {
  std::unique_lock lock(cycleMutex_, std::defer_lock);
  if (!inCycle()) lock.lock();
  // The lock is held across the driver's change, so no cycle runs during it; refreshLayout then
  // resizes the buffers to the new channel counts.
  const OSStatus status = (*driver_)->PerformDeviceConfigurationChange(driver_, localID_, action, info);
  refreshLayout();
  // The clock may have moved to a new anchor and rate: the next cycle re-reads it, and its wake
  // time, computed at the old rate, is checked against the new clock before anything runs.
  refreshClock();
  return status;
}

void HostedDevice::runScheduledCycle(std::uint64_t generation) {
  std::lock_guard lock(cycleMutex_);
  // Returning without scheduling ends the chain of wakes.
  if (generation != generation_ || liveClients_.load(std::memory_order_acquire) == 0) return;
  refreshClock();
  const std::uint64_t now = OrvellaSystem_HostTime();
  if (now < hostTimeAtLocked(double(nextCycleSample_))) {
    schedule(generation);  // woke early on the clock as it is now (after a rate change)
    return;
  }
  const auto n = std::int64_t(bufferFrames_);
  const double current = sampleTimeAt(now);
  // Overload recovery: with 512 frames, next 10240 and current 15000 the gap 4760 exceeds 4096, so
  // the grid moves to floor(15000/512) × 512 = 14848 and the missed cycles are skipped.
  if (current - double(nextCycleSample_) > double(kMaxLateBuffers * n)) {
    nextCycleSample_ = static_cast<std::int64_t>(std::floor(current / double(n))) * n;
  }
  performCycle(nextCycleSample_, now, bufferFrames_);
  nextCycleSample_ += n;
  // Uses generation_ rather than the argument: if a proc stopped the last client (bumping it) and
  // then started one (which schedules nothing inside the cycle), the chain goes on under the new
  // generation.
  if (liveClients_.load(std::memory_order_acquire) > 0) schedule(generation_);
}

void HostedDevice::performCycle(std::int64_t cycleSample, std::uint64_t now, std::uint32_t frames) {
  const CycleMarker marker(this);  // a client's proc calling back in runs inside this cycle's lock
  const auto n = std::int64_t(frames);
  AudioServerPlugInIOCycleInfo info{};
  info.mIOCycleCounter = ++cycleCounter_;
  info.mNominalIOBufferFrameSize = frames;
  // E.g. cycle sample 1024, 512 frames, input offset 32: input time 480; output offset 64: output
  // time 1600.
  const double inputTime = double(cycleSample - n - layout_.inputSafetyOffset);
  const double outputTime = double(cycleSample + n + layout_.outputSafetyOffset);
  constexpr std::uint32_t kValid = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid;
  info.mInputTime = {inputTime, hostTimeAtLocked(inputTime), 1.0, kValid, 0};
  info.mOutputTime = {outputTime, hostTimeAtLocked(outputTime), 1.0, kValid, 0};
  info.mCurrentTime = {sampleTimeAt(now), now, 1.0, kValid, 0};

  DeviceIOCycle cycle;
  cycle.cycleCounter = info.mIOCycleCounter;
  cycle.frameCount = frames;
  cycle.sampleRate = layout_.sampleRate;
  cycle.hostTime = now;

  // Only the cycle's frames of the buffers are used.
  const std::size_t inputSamples = std::size_t(frames) * layout_.inputChannels;
  const std::size_t outputSamples = std::size_t(frames) * layout_.outputChannels;
  const auto& table = **driver_;
  if (layout_.inputStream) {
    // Zeroed first so clients see silence when the driver does not read input.
    std::fill_n(input_.begin(), inputSamples, 0.0f);
    if (willRead_) {
      constexpr auto op = kAudioServerPlugInIOOperationReadInput;
      table.BeginIOOperation(driver_, localID_, 0, op, frames, &info);
      table.DoIOOperation(driver_, localID_, layout_.inputStream, 0, op, frames, &info, input_.data(), nullptr);
      table.EndIOOperation(driver_, localID_, 0, op, frames, &info);
    }
    cycle.input = input_.data();
    cycle.inputChannels = layout_.inputChannels;
    cycle.inputSampleTime = inputTime;
    cycle.inputHostTime = info.mInputTime.mHostTime;
  }
  if (layout_.outputStream) {
    std::fill_n(mix_.begin(), outputSamples, 0.0f);
    cycle.outputChannels = layout_.outputChannels;
    cycle.outputSampleTime = outputTime;
    cycle.outputHostTime = info.mOutputTime.mHostTime;
  }

  // Clients added from inside a proc join at the next cycle.
  const std::size_t count = clients_.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (clients_[i].stopped) continue;
    if (layout_.outputStream) {
      // Each client starts from silence, so samples it leaves unwritten add nothing to the mix.
      std::fill_n(clientOutput_.begin(), outputSamples, 0.0f);
      cycle.output = clientOutput_.data();
    }
    clients_[i].proc(cycle);
    if (layout_.outputStream) {
      for (std::size_t k = 0; k < outputSamples; ++k) mix_[k] += clientOutput_[k];
    }
  }
  // Clients marked stopped from inside a proc are removed only now, after the loop has finished
  // indexing clients_.
  std::erase_if(clients_, [](const Client& c) { return c.stopped; });

  if (layout_.outputStream && willWrite_) {
    constexpr auto op = kAudioServerPlugInIOOperationWriteMix;
    table.BeginIOOperation(driver_, localID_, 0, op, frames, &info);
    table.DoIOOperation(driver_, localID_, layout_.outputStream, 0, op, frames, &info, mix_.data(), nullptr);
    table.EndIOOperation(driver_, localID_, 0, op, frames, &info);
  }
}

}  // namespace orvella::audioserver
