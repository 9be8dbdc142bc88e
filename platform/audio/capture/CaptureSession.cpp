/*
 * A session records one input and one output under its mutex. startLocked copies the output's
 * settings, delegate and queue into a Run, sizes the Run's resampler and scratch, and registers an
 * I/O callback that holds the Run only weakly. Each cycle is resampled either into scratch views
 * handed straight to the delegate, or into a fresh copy posted to the delegate's queue. stopLocked
 * clears the Run's live flag before stopping I/O, so buffers still waiting on the queue are
 * dropped. Configuration blocks nest, and only the outermost commit restarts a running session
 * that changed.
 */
#include "platform/audio/capture/CaptureSession.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "platform/audio/units/LinearResampler.h"

namespace orvella {

// One run of the session: what the device's I/O callback needs, shared with it.
struct CaptureSession::Run {
  std::shared_ptr<AudioDevice> device;
  // Filled in by startIO and passed back to stopIO to remove this run's callback.
  AudioDeviceIOProcID ioID = 0;
  AudioCaptureSettings settings;
  std::shared_ptr<AudioSampleBufferDelegate> delegate;
  // Read once at start; the delivery path can change only when the session restarts.
  bool onDeviceThread = false;  // the delegate takes views on the I/O thread
  rt::DispatchQueue queue{rt::DispatchQueue::main()};
  // Cleared by stopLocked before the device stops. Both delivery paths check it, so a stopped run
  // never reaches its delegate again.
  std::atomic<bool> live{true};
  // I/O thread only; configured and sized before the device starts.
  LinearResampler resampler;
  // The rate the resampler was configured for. deliver compares every cycle's rate against it.
  double resamplerInputRate = 0;
  std::vector<float> scratch;  // settings.numberOfChannels arrays of scratchFrames
  std::uint32_t scratchFrames = 0;

  void prepare(double deviceRate, std::uint32_t maximumFramesPerCycle) {
    resampler.configure(deviceRate, settings.sampleRate, settings.numberOfChannels);
    resamplerInputRate = deviceRate;
    // At least 4096 frames per channel, more only if the worst case needs it. For example, a
    // 512-frame cycle at 44.1 kHz becomes about 557 frames at 48 kHz, so 4096 is used.
    scratchFrames = std::max<std::uint32_t>(4096, resampler.maximumOutputFor(maximumFramesPerCycle));
    // Allocated here, before startIO, so the device-thread path never allocates during a cycle.
    scratch.assign(static_cast<std::size_t>(settings.numberOfChannels) * scratchFrames, 0.0f);
  }

  void deliver(const std::shared_ptr<Run>& self, const AudioIOCycle& cycle, const AudioBufferList& input) {
    if (input.numberBuffers == 0) return;
    const std::uint32_t channels = settings.numberOfChannels;
    if (cycle.sampleRate != resamplerInputRate) {  // the device changed its rate
      resampler.configure(cycle.sampleRate, settings.sampleRate, channels);
      resamplerInputRate = cycle.sampleRate;
    }
    const float* sources[kMaxAudioBuffers];
    for (std::uint32_t c = 0; c < channels; ++c) {
      // For example, a mono mic has one buffer, which feeds both stereo channels. A four-channel
      // device gives only its first two channels.
      sources[c] = static_cast<const float*>(input.buffers[std::min(c, input.numberBuffers - 1)].data);
    }
    if (!onDeviceThread) {
      deliverByQueue(self, cycle, sources);
      return;
    }
    // Straight to the delegate, in views of the scratch buffers, as many times as they need.
    float* targets[kMaxAudioBuffers];
    for (std::uint32_t c = 0; c < channels; ++c) targets[c] = scratch.data() + std::size_t(c) * scratchFrames;
    // The resampler may take fewer input frames than offered once the scratch is full. The loop
    // then advances by the frames it used and delivers each chunk separately.
    for (std::uint32_t done = 0; done < cycle.frameCount;) {
      const float* from[kMaxAudioBuffers];
      for (std::uint32_t c = 0; c < channels; ++c) from[c] = sources[c] + done;
      std::uint32_t used = 0;
      const std::uint32_t produced = resampler.process(from, cycle.frameCount - done, targets, scratchFrames, used);
      done += used;
      // Frames are consumed even when the run is no longer live, so the resampler keeps its place
      // in the stream.
      if (produced > 0 && live.load(std::memory_order_acquire)) {
        AudioBufferList view;
        view.numberBuffers = channels;
        // One buffer per channel, with 4 bytes per float sample; 512 frames give 2048 bytes.
        for (std::uint32_t c = 0; c < channels; ++c) view.buffers[c] = AudioBuffer{1, produced * 4u, targets[c]};
        delegate->captureOutput(AudioSampleBuffer::view(settings.sampleRate, view, produced));
      }
      // A pass that consumed nothing would repeat forever on the same frames.
      if (used == 0) break;
    }
  }

  // A delegate on a queue of its own gets a copy of each cycle, posted there.
  void deliverByQueue(const std::shared_ptr<Run>& self, const AudioIOCycle& cycle, const float* const* sources) {
    const std::uint32_t channels = settings.numberOfChannels;
    // Fresh vectors sized for the worst-case output, so the posted copy outlives the cycle. This
    // path does allocate on the I/O thread.
    std::vector<std::vector<float>> samples(channels,
                                            std::vector<float>(resampler.maximumOutputFor(cycle.frameCount)));
    float* targets[kMaxAudioBuffers];
    for (std::uint32_t c = 0; c < channels; ++c) targets[c] = samples[c].data();
    std::uint32_t used = 0;
    const std::uint32_t produced =
        resampler.process(sources, cycle.frameCount, targets, static_cast<std::uint32_t>(samples[0].size()), used);
    if (produced == 0) return;
    // Trimmed so that the buffer's sample count matches what the resampler produced.
    for (auto& s : samples) s.resize(produced);
    // The closure holds the Run strongly, which keeps the delegate alive until the post runs. live
    // is read on the delegate's queue, so a stop that ran earlier on that queue suppresses the
    // delivery.
    queue.async([self, buffer = AudioSampleBuffer(settings.sampleRate, std::move(samples))] {
      if (self->live.load()) self->delegate->captureOutput(buffer);
    });
  }
};

CaptureSession::~CaptureSession() {
  std::lock_guard lock(mutex_);
  stopLocked();
}

void CaptureSession::beginConfiguration() {
  std::lock_guard lock(mutex_);
  ++configurationDepth_;
}

void CaptureSession::commitConfiguration() {
  std::lock_guard lock(mutex_);
  // A commit without a matching begin is ignored, and inner commits only count down; two begins
  // need two commits before anything restarts.
  if (configurationDepth_ == 0 || --configurationDepth_ > 0) return;
  // A stopped session just keeps its new configuration. A session that was asked to run is
  // restarted, even if its earlier start had failed.
  if (changedWhileConfiguring_ && wantsRunning_) {
    stopLocked();
    startLocked();
  }
  changedWhileConfiguring_ = false;
}

namespace {
// Process-wide, and shared by every session.
std::atomic<bool> refusesInputs{false};
std::atomic<bool> refusesOutputs{false};
}  // namespace

void CaptureSession::setSimulatedRefusals(SimulatedRefusals refusals) {
  refusesInputs = refusals.inputs;
  refusesOutputs = refusals.outputs;
}

bool CaptureSession::canAddInput(const std::shared_ptr<CaptureDeviceInput>& input) const {
  std::lock_guard lock(mutex_);
  if (!input || input_ || refusesInputs) return false;
  auto device = input->device().hardware()->device(input->device().deviceID());
  return device && device->channelCount(kAudioObjectPropertyScopeInput) > 0;
}

void CaptureSession::addInput(std::shared_ptr<CaptureDeviceInput> input) {
  if (!canAddInput(input)) return;
  std::lock_guard lock(mutex_);
  input_ = std::move(input);
  // This flag is set even outside a configuration block. A running session picks up the change
  // only at the next outermost commit or restart.
  changedWhileConfiguring_ = true;
}

bool CaptureSession::canAddOutput(const std::shared_ptr<CaptureAudioDataOutput>& output) const {
  std::lock_guard lock(mutex_);
  return output && !output_ && !refusesOutputs && output->audioSettings().isSupported();
}

void CaptureSession::addOutput(std::shared_ptr<CaptureAudioDataOutput> output) {
  if (!canAddOutput(output)) return;
  std::lock_guard lock(mutex_);
  output_ = std::move(output);
  changedWhileConfiguring_ = true;
}

void CaptureSession::startRunning() {
  std::lock_guard lock(mutex_);
  wantsRunning_ = true;
  // Calling start on a running session does nothing. wantsRunning_ is kept even if the start
  // fails, so a later commit can start the session.
  if (!run_) startLocked();
}

void CaptureSession::stopRunning() {
  std::lock_guard lock(mutex_);
  wantsRunning_ = false;
  stopLocked();
}

bool CaptureSession::isRunning() const {
  std::lock_guard lock(mutex_);
  return run_ != nullptr;
}

void CaptureSession::startLocked() {
  // A missing input, output, queue or delegate, or a device that has gone, leaves the session not
  // running with no error; only isRunning shows it.
  if (!input_ || !output_) return;
  auto queue = output_->sampleBufferCallbackQueue();
  auto delegate = output_->sampleBufferDelegate();
  auto device = input_->device().hardware()->device(input_->device().deviceID());
  if (!queue || !delegate || !device) return;
  auto run = std::make_shared<Run>();
  run->device = device;
  run->settings = output_->audioSettings();
  run->delegate = std::move(delegate);
  run->queue = *queue;
  run->onDeviceThread = run->delegate->capturesOnDeviceThread();
  // Prepared before startIO, so the first callback already finds the resampler configured.
  run->prepare(device->sampleRate(), device->maximumFramesPerCycle());
  // Once run_ is reset and no posted buffer still holds the Run, lock fails and further cycles are
  // ignored.
  std::weak_ptr<Run> weak = run;
  const OSStatus status = device->startIO(
      [weak](const AudioIOCycle& cycle, const AudioBufferList* input, AudioBufferList*) {
        auto self = weak.lock();
        if (self && input) self->deliver(self, cycle, *input);
      },
      run->ioID);
  // If startIO fails, the Run is discarded and the session stays stopped.
  if (status == kAudioHardwareNoError) run_ = std::move(run);
}

void CaptureSession::stopLocked() {
  if (!run_) return;
  // Clearing live before stopIO means a buffer already posted to the delegate's queue finds the
  // flag false when it runs.
  run_->live.store(false);
  run_->device->stopIO(run_->ioID);
  run_.reset();
}

}  // namespace orvella
