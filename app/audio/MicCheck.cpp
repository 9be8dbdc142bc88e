/*
 * Records the microphone as two takes at once and plays one of them back on an engine it owns.
 * record() clears both takes under lock_ and sets capturing_; from then on appendRaw() and
 * appendProcessed() copy samples in from their own threads, up to kSampleLimit each.
 * stopRecording() ends the capture and, when a take holds samples, switches to the raw take and
 * calls play(). play() builds an engine whose source node pulls frames through render(), which
 * copies from the chosen take at playCursor_. One main-queue timer serves both phases: timerTick()
 * publishes progress and stops recording or playback when the take is full or played out.
 */
#include "app/audio/MicCheck.h"

#include <algorithm>
#include <cstring>

#include "app/shell/DebugLog.h"
#include "platform/audio/engine/AudioEngine.h"
#include "platform/audio/engine/AudioSourceNode.h"

namespace orvella {
namespace {

// The playback rate. With kSampleLimit = 384000, a full take plays for 384000 / 48000 = 8 s, one
// take sample per output frame.
constexpr double kPlaybackRate = 48000;
// The mixer's output volume. A take sample of 0.5 leaves the speakers as 0.45.
constexpr float kPlaybackVolume = 0.9f;
// The timer period. Progress, a full take and the end of playback are noticed at most 0.05 s late.
constexpr double kTimerInterval = 0.05;

}  // namespace

std::string MicCheck::rawValue(Source source) { return source == Source::raw ? "Raw" : "Processed"; }

MicCheck::MicCheck(std::shared_ptr<AudioHardware> hardware, QObject* parent)
    : QObject(parent), hardware_(std::move(hardware)) {}

MicCheck::~MicCheck() {
  // The engine's render block refers to this check: stop it first.
  stopPlaybackEngine();
  // Ends the repeating timer so that no later tick calls into the destroyed check.
  stopTimer();
}

void MicCheck::setState(State state) {
  state_ = state;
  emit stateChanged();
}

void MicCheck::setRecordProgress(double progress) {
  recordProgress_ = progress;
  emit recordProgressChanged();
}

void MicCheck::setPlayProgress(double progress) {
  playProgress_ = progress;
  emit playProgressChanged();
}

void MicCheck::setSource(Source source) {
  source_ = source;
  emit sourceChanged();
  // The published source changes on the main thread. render() reads only this copy under the lock,
  // so switching during playback takes effect at the next render call with the cursor unchanged.
  std::lock_guard guard(lock_);
  playbackSource_ = source;
}

void MicCheck::record() {
  // Only idle or recorded may start a recording; a call while recording or playing is ignored.
  if (state_ != State::idle && state_ != State::recorded) return;
  // No render block may read the takes while they are cleared below.
  stopPlaybackEngine();
  {
    std::lock_guard guard(lock_);
    raw_.clear();
    processed_.clear();
    // Reserving the whole limit up front means that append(), which caps each take at
    // kSampleLimit, never grows a vector while it holds the lock on an audio thread.
    raw_.reserve(kSampleLimit);
    processed_.reserve(kSampleLimit);
    playCursor_ = 0;
    // Before this flag is set, append() drops every sample it is given.
    capturing_ = true;
  }
  setState(State::recording);
  setRecordProgress(0);
  startTimer();
}

void MicCheck::stopRecording() {
  bool hasTake = false;
  {
    std::lock_guard guard(lock_);
    capturing_ = false;
    // A take counts when either stream got at least one sample. With none, the check goes back to
    // idle and plays nothing.
    hasTake = !raw_.empty() || !processed_.empty();
  }
  stopTimer();
  setState(hasTake ? State::recorded : State::idle);
  setRecordProgress(0);
  if (!hasTake) return;
  // A finished recording starts by playing the raw take, whatever source was picked before.
  setSource(Source::raw);
  play();
}

void MicCheck::play() {
  // Only a recorded check plays. This also keeps a second call during playback from building a
  // second engine.
  if (state_ != State::recorded) return;
  {
    std::lock_guard guard(lock_);
    // Every playback starts from the beginning of the take.
    playCursor_ = 0;
  }
  // Two channels: render() writes the same mono take into each output buffer.
  const AudioFormat format = AudioFormat::standard(kPlaybackRate, 2);
  auto engine = std::make_unique<AudioEngine>(hardware_);
  auto node = std::make_shared<AudioSourceNode>(
      format, [this](bool&, const AudioTimeStamp&, std::uint32_t frames, AudioBufferList* output) -> OSStatus {
        render(frames, output);
        return noErr;
      });
  engine->attach(node);
  engine->connect(node, engine->mainMixerNode(), format);
  engine->mainMixerNode()->setOutputVolume(kPlaybackVolume);
  engine->prepare();
  // On a failed start, the local engine and node are dropped and nothing is stored. The state
  // stays recorded and no timer runs.
  if (auto error = engine->start()) {
    DebugLog::log("mic check: playback engine start failed: " + error->description());
    return;
  }
  // The engine and node are kept only after a successful start; stopPlaybackEngine() releases
  // them.
  playbackEngine_ = std::move(engine);
  playbackSourceNode_ = std::move(node);
  setState(State::playing);
  setPlayProgress(0);
  startTimer();
}

void MicCheck::stopPlayback() {
  stopPlaybackEngine();
  stopTimer();
  // Only a playing check falls back to recorded. In any other state, the call just clears the play
  // progress.
  if (state_ == State::playing) setState(State::recorded);
  setPlayProgress(0);
}

void MicCheck::stopPlaybackEngine() {
  // The engine is stopped before it and the node, whose callback captures this check, are
  // released.
  if (playbackEngine_) playbackEngine_->stop();
  playbackEngine_.reset();
  playbackSourceNode_.reset();
}

void MicCheck::startTimer() {
  // Replaces any running timer, so at most one timer ticks at a time.
  stopTimer();
  timer_ = std::make_unique<rt::RepeatingTimer>(rt::DispatchQueue::main(), rt::seconds(kTimerInterval),
                                                [this] { timerTick(); });
  timer_->start();
}

// Safe from inside the timer's own block: the firing keeps the timer's state alive until it returns.
void MicCheck::stopTimer() { timer_.reset(); }

void MicCheck::timerTick() {
  if (state_ == State::recording) {
    std::size_t n = 0;
    {
      std::lock_guard guard(lock_);
      // Progress follows the longer take. For example, 48000 samples gives 48000 / 384000 = 0.125.
      n = std::max(raw_.size(), processed_.size());
    }
    // Taking the max keeps the published progress from moving backwards between ticks.
    setRecordProgress(std::max(recordProgress_, static_cast<double>(n) / static_cast<double>(kSampleLimit)));
    // A full take ends the recording on this tick, and stopRecording() then starts playback.
    if (static_cast<std::int64_t>(n) >= kSampleLimit) stopRecording();
  } else if (state_ == State::playing) {
    std::int64_t cursor = 0;
    std::int64_t length = 0;
    {
      std::lock_guard guard(lock_);
      cursor = playCursor_;
      // The length of the take currently selected for playback, which can change mid-play through
      // setSource().
      length = static_cast<std::int64_t>(playbackSource_ == Source::processed ? processed_.size() : raw_.size());
    }
    // An empty take counts as finished. Because render() advances the cursor by whole requests, it
    // can pass the end, so the ratio is capped at 1. For example, cursor 24000 of 48000 gives 0.5.
    const double p = length < 1 ? 1.0 : std::min(1.0, static_cast<double>(cursor) / static_cast<double>(length));
    setPlayProgress(std::max(playProgress_, p));
    // Once the cursor reaches the end, playback stops and the state returns to recorded.
    if (cursor >= length) stopPlayback();
  } else {
    // In idle or recorded there is nothing to watch, so the tick ends its own timer.
    stopTimer();
  }
}

void MicCheck::append(std::vector<float>& take, const float* samples, std::int64_t frames) {
  // A null pointer or a non-positive count adds nothing and takes no lock.
  if (!samples || frames <= 0) return;
  std::lock_guard guard(lock_);
  const auto count = static_cast<std::int64_t>(take.size());
  // Samples that arrive while not capturing, or for a take that is already full, are dropped.
  if (!capturing_ || count >= kSampleLimit) return;
  // Takes only what fits in this take: with 383900 held and 4096 offered, it keeps 100. Each take
  // is capped on its own.
  const std::int64_t n = std::min(kSampleLimit - count, frames);
  take.insert(take.end(), samples, samples + n);
}

void MicCheck::appendRaw(const float* samples, std::int64_t frames) { append(raw_, samples, frames); }
void MicCheck::appendProcessed(const float* samples, std::int64_t frames) { append(processed_, samples, frames); }

void MicCheck::render(std::uint32_t frames, AudioBufferList* output) {
  std::lock_guard guard(lock_);
  // The take is chosen anew on every render call, which is how a source switch lands at the
  // current cursor.
  const std::vector<float>& take = playbackSource_ == Source::processed ? processed_ : raw_;
  const auto length = static_cast<std::int64_t>(take.size());
  // Frames left in the take, clamped between 0 and the request. With 100 left of a 512-frame
  // request, 100 are copied and 412 filled with silence.
  const std::int64_t available = std::clamp<std::int64_t>(length - playCursor_, 0, frames);
  for (std::uint32_t b = 0; b < output->numberBuffers; ++b) {
    auto* data = static_cast<float*>(output->buffers[b].data);
    // A buffer without data is skipped rather than written.
    if (!data) continue;
    if (available > 0) std::memcpy(data, take.data() + playCursor_, static_cast<std::size_t>(available) * sizeof(float));
    // Past the end of the take, the rest of the buffer is silence.
    std::fill(data + available, data + frames, 0.0f);
  }
  // The cursor advances by the whole request even past the end, so timerTick() sees cursor >=
  // length and stops playback.
  playCursor_ += frames;
}

}  // namespace orvella
