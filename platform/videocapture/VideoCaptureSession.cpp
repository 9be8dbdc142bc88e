/*
 * Runs a capture configuration. State holds the input, outputs, preset and flags under one mutex,
 * and each start builds a Run that snapshots the outputs, the chosen format and the device stream.
 * Every mutator changes State under the lock and then calls applyLocked(). Inside begin/commit
 * that only marks a pending change; otherwise a running session stops the old Run's stream and
 * starts a new Run. settle() then tells the old outputs they stopped and the new ones they
 * started, outside the lock. The frame callback uses its own copy of the output list, and a device
 * that goes away ends only the Run it belongs to.
 */
#include "platform/videocapture/VideoCaptureSession.h"

#include <algorithm>
#include <mutex>

namespace orvella {

// Outputs and format as they were when this run began. A null stream means nothing streams in this
// run.
struct VideoCaptureSession::Run {
  std::vector<std::shared_ptr<VideoCaptureOutput>> outputs;
  std::unique_ptr<VideoCaptureStream> stream;
  std::optional<VideoCaptureFormat> format;
};

// Stream callbacks hold State only weakly, so an ended report that arrives after the session is
// destroyed does nothing.
struct VideoCaptureSession::State : std::enable_shared_from_this<State> {
  mutable std::mutex mutex;
  std::shared_ptr<VideoCaptureDeviceInput> input;
  std::vector<std::shared_ptr<VideoCaptureOutput>> outputs;
  VideoCaptureSessionPreset preset = VideoCaptureSessionPreset::high;
  // Nesting count of beginConfiguration(); changes are applied only once it is back to 0.
  int configurationDepth = 0;
  bool changed = false;
  bool running = false;
  std::shared_ptr<Run> run;

  // A new run on the current configuration (mutex held); its stream starts here.
  std::shared_ptr<Run> startLocked() {
    auto r = std::make_shared<Run>();
    r->outputs = outputs;
    // With no input or no usable format, the run keeps its outputs but has no stream.
    if (!input) return r;
    const VideoCaptureDevice& device = input->device();
    r->format = formatFor(device, preset);
    if (!r->format) return r;
    // An immutable copy, so that frames delivered on the device's thread can iterate it without
    // the mutex while the configuration changes.
    auto outputsForFrames = std::make_shared<const std::vector<std::shared_ptr<VideoCaptureOutput>>>(outputs);
    VideoCaptureStreamCallbacks callbacks;
    callbacks.frame = [outputsForFrames](const VideoSampleBuffer& sample) {
      for (const auto& o : *outputsForFrames) o->receive(sample);
    };
    // The run is held weakly. streamEnded() compares it with the current run, so a late report
    // from a replaced stream is ignored.
    callbacks.ended = [weak = weak_from_this(), which = std::weak_ptr<Run>(r)] {
      if (auto self = weak.lock()) self->streamEnded(which.lock());
    };
    std::string error;
    r->stream = device.source()->startStream(*r->format, std::move(callbacks), error);
    // After a failed start the format is empty, so streamingFormat() reports none.
    if (!r->stream) r->format.reset();
    return r;
  }

  void streamEnded(const std::shared_ptr<Run>& which) {
    std::shared_ptr<Run> ended;
    {
      std::lock_guard lock(mutex);
      if (!which || run != which) return;
      ended = std::move(run);
      run.reset();
      // Input and outputs stay and only running clears, so a later startRunning() can stream
      // again.
      running = false;
    }
    finish(ended);
  }

  // Outside the mutex: ends the run's stream and tells its outputs.
  static void finish(const std::shared_ptr<Run>& r) {
    if (!r) return;
    r->stream.reset();
    // The stream is reset first, so no frame callback is still running when outputs hear that the
    // session stopped.
    for (const auto& o : r->outputs) o->sessionStopped();
  }
  static void started(const std::shared_ptr<Run>& r) {
    if (!r) return;
    for (const auto& o : r->outputs) o->sessionStarted();
  }

  // After a change (mutex held): restarts a running session unless a configuration is open.
  // Returns the run that ended and the one that started, to be finished and announced unlocked.
  std::pair<std::shared_ptr<Run>, std::shared_ptr<Run>> applyLocked() {
    if (configurationDepth > 0) {
      changed = true;
      return {};
    }
    changed = false;
    // A stopped session only keeps the new configuration; the next startRunning() uses it.
    if (!running) return {};
    auto old = std::move(run);
    // The old stream stops before the new one starts: a device streams once at a time.
    if (old) old->stream.reset();
    // The new run may have no stream, for example after the input was removed, and running stays
    // true.
    run = startLocked();
    return {old, run};
  }

  void settle(std::pair<std::shared_ptr<Run>, std::shared_ptr<Run>> runs) {
    finish(runs.first);
    started(runs.second);
  }
};

VideoCaptureSession::VideoCaptureSession() : state_(std::make_shared<State>()) {}

VideoCaptureSession::~VideoCaptureSession() {
  stopRunning();
  std::lock_guard lock(state_->mutex);
  // Each output leaves this session so that it can join another one later.
  for (const auto& o : state_->outputs) o->leaveSession(this);
}

void VideoCaptureSession::beginConfiguration() {
  std::lock_guard lock(state_->mutex);
  ++state_->configurationDepth;
}

void VideoCaptureSession::commitConfiguration() {
  std::pair<std::shared_ptr<Run>, std::shared_ptr<Run>> runs;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->configurationDepth == 0) return;
    // An unbalanced commit is ignored. An inner commit, or an outer one with no pending change,
    // does nothing.
    if (--state_->configurationDepth > 0 || !state_->changed) return;
    runs = state_->applyLocked();
  }
  state_->settle(std::move(runs));
}

std::vector<std::shared_ptr<VideoCaptureDeviceInput>> VideoCaptureSession::inputs() const {
  std::lock_guard lock(state_->mutex);
  if (!state_->input) return {};
  return {state_->input};
}

bool VideoCaptureSession::canAddInput(const std::shared_ptr<VideoCaptureDeviceInput>& input) const {
  if (!input || !input->device().isConnected()) return false;
  std::lock_guard lock(state_->mutex);
  return !state_->input;
}

void VideoCaptureSession::addInput(std::shared_ptr<VideoCaptureDeviceInput> input) {
  if (!canAddInput(input)) return;
  std::pair<std::shared_ptr<Run>, std::shared_ptr<Run>> runs;
  {
    std::lock_guard lock(state_->mutex);
    // Checked again under the lock, because canAddInput() released the lock before this point.
    if (state_->input) return;
    state_->input = input;
    for (const auto& o : state_->outputs) o->setInput(input);
    runs = state_->applyLocked();
  }
  state_->settle(std::move(runs));
}

void VideoCaptureSession::removeInput(const std::shared_ptr<VideoCaptureDeviceInput>& input) {
  std::pair<std::shared_ptr<Run>, std::shared_ptr<Run>> runs;
  {
    std::lock_guard lock(state_->mutex);
    if (!input || state_->input != input) return;
    state_->input.reset();
    for (const auto& o : state_->outputs) o->setInput(nullptr);
    runs = state_->applyLocked();
  }
  state_->settle(std::move(runs));
}

std::vector<std::shared_ptr<VideoCaptureOutput>> VideoCaptureSession::outputs() const {
  std::lock_guard lock(state_->mutex);
  return state_->outputs;
}

bool VideoCaptureSession::canAddOutput(const std::shared_ptr<VideoCaptureOutput>& output) const {
  if (!output) return false;
  std::lock_guard lock(state_->mutex);
  // belongsTo(nullptr) is true only for an output in no session, so an output already in this
  // session is refused too.
  return output->belongsTo(nullptr);
}

void VideoCaptureSession::addOutput(std::shared_ptr<VideoCaptureOutput> output) {
  if (!canAddOutput(output)) return;
  std::pair<std::shared_ptr<Run>, std::shared_ptr<Run>> runs;
  {
    std::lock_guard lock(state_->mutex);
    if (!output->joinSession(this)) return;
    output->setInput(state_->input);
    state_->outputs.push_back(output);
    runs = state_->applyLocked();
  }
  state_->settle(std::move(runs));
}

void VideoCaptureSession::removeOutput(const std::shared_ptr<VideoCaptureOutput>& output) {
  std::pair<std::shared_ptr<Run>, std::shared_ptr<Run>> runs;
  {
    std::lock_guard lock(state_->mutex);
    auto it = std::find(state_->outputs.begin(), state_->outputs.end(), output);
    if (it == state_->outputs.end()) return;
    state_->outputs.erase(it);
    output->leaveSession(this);
    runs = state_->applyLocked();
  }
  state_->settle(std::move(runs));
  // The removed output was in the old run: it has been told the session stopped for it.
}

VideoCaptureSessionPreset VideoCaptureSession::sessionPreset() const {
  std::lock_guard lock(state_->mutex);
  return state_->preset;
}

bool VideoCaptureSession::canSetSessionPreset(VideoCaptureSessionPreset preset) const {
  auto size = presetDimensions(preset);
  // A preset without dimensions is accepted for any device.
  if (!size) return true;
  std::shared_ptr<VideoCaptureDeviceInput> input;
  {
    std::lock_guard lock(state_->mutex);
    input = state_->input;
  }
  if (!input) return true;
  const auto formats = input->device().formats();
  return std::any_of(formats.begin(), formats.end(),
                     [&](const VideoCaptureFormat& f) { return f.width == size->first && f.height == size->second; });
}

void VideoCaptureSession::setSessionPreset(VideoCaptureSessionPreset preset) {
  std::pair<std::shared_ptr<Run>, std::shared_ptr<Run>> runs;
  {
    std::lock_guard lock(state_->mutex);
    state_->preset = preset;
    runs = state_->applyLocked();
  }
  state_->settle(std::move(runs));
}

void VideoCaptureSession::startRunning() {
  std::shared_ptr<Run> started;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->running) return;
    state_->run = state_->startLocked();
    // An input whose device cannot stream leaves the session stopped.
    state_->running = !state_->input || state_->run->stream != nullptr;
    if (!state_->running) state_->run.reset();
    started = state_->run;
  }
  State::started(started);
}

void VideoCaptureSession::stopRunning() {
  std::shared_ptr<Run> ended;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->running) return;
    state_->running = false;
    ended = std::move(state_->run);
    state_->run.reset();
  }
  State::finish(ended);
}

bool VideoCaptureSession::isRunning() const {
  std::lock_guard lock(state_->mutex);
  return state_->running;
}

std::optional<VideoCaptureFormat> VideoCaptureSession::streamingFormat() const {
  std::lock_guard lock(state_->mutex);
  if (!state_->run || !state_->run->stream) return std::nullopt;
  return state_->run->format;
}

std::optional<VideoCaptureFormat> VideoCaptureSession::formatFor(const VideoCaptureDevice& device,
                                                                 VideoCaptureSessionPreset preset) {
  const auto formats = device.formats();
  if (formats.empty()) return std::nullopt;
  const auto size = presetDimensions(preset);
  // A preset without dimensions keeps the device's active format, or else the first one listed.
  if (!size) return device.activeFormat().value_or(formats.front());
  // Widened to long long so that width times height cannot overflow int.
  auto area = [](const VideoCaptureFormat& f) { return static_cast<long long>(f.width) * f.height; };
  const VideoCaptureFormat* fitting = nullptr;
  const VideoCaptureFormat* smallest = &formats.front();
  for (const auto& f : formats) {
    if (f.width == size->first && f.height == size->second) return f;
    // For example, for a 1280x720 preset with formats 1920x1080, 640x480 and 320x240, there is no
    // exact match, 640x480 is the largest that fits, and it is returned. If every format were
    // larger than the preset, the smallest by area would be returned.
    if (f.width <= size->first && f.height <= size->second && (!fitting || area(f) > area(*fitting))) fitting = &f;
    if (area(f) < area(*smallest)) smallest = &f;
  }
  return fitting ? *fitting : *smallest;
}

}  // namespace orvella
