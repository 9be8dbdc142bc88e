#pragma once
// The mic check: records up to eight seconds of the microphone twice at once, as captured ("Raw")
// and after the whole chain ("Processed"), and plays either take back on a small playback engine
// of its own; the take can be switched while it plays.
//
// Threads:
//  - record(), stopRecording(), play(), stopPlayback(), setSource() and the 0.05 s progress timer
//    run on the main thread and change the published properties there.
//  - appendRaw() runs on the capture queue "orvella.audiocapture", appendProcessed() on the
//    engine's tap thread, the playback render block on the playback engine's render thread.
//  - `lock_` guards raw_, processed_, capturing_, playbackSource_ and playCursor_; it is held only
//    for a copy or a flag change and never together with another lock. The takes' storage is
//    reserved by record(), so the appends never allocate.
//  - The playback engine is owned here and stopped before the check goes away, so its render
//    block never outlives the check.
#include <QObject>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/buffers/AudioBuffers.h"
#include "platform/audio/devices/AudioHardware.h"
#include "platform/runtime/Dispatch.h"

namespace orvella {

class AudioEngine;
class AudioSourceNode;

class MicCheck final : public QObject {
  Q_OBJECT
  Q_PROPERTY(State state READ state NOTIFY stateChanged)
  Q_PROPERTY(double recordProgress READ recordProgress NOTIFY recordProgressChanged)
  Q_PROPERTY(double playProgress READ playProgress NOTIFY playProgressChanged)
  Q_PROPERTY(Source source READ source WRITE setSource NOTIFY sourceChanged)

 public:
  enum class State { idle, recording, recorded, playing };
  Q_ENUM(State)
  enum class Source { raw, processed };
  Q_ENUM(Source)

  // 8 s at 48 kHz, per take.
  static constexpr std::int64_t kSampleLimit = 384000;

  // "Raw" or "Processed": the picker's labels and the sources' ids.
  static std::string rawValue(Source source);

  explicit MicCheck(std::shared_ptr<AudioHardware> hardware = AudioHardware::shared(), QObject* parent = nullptr);
  ~MicCheck() override;

  State state() const { return state_; }
  double recordProgress() const { return recordProgress_; }
  double playProgress() const { return playProgress_; }
  Source source() const { return source_; }
  void setSource(Source source);

  void record();
  void stopRecording();
  void play();
  void stopPlayback();

  // Any thread.
  void appendRaw(const float* samples, std::int64_t frames);
  void appendProcessed(const float* samples, std::int64_t frames);

 signals:
  void stateChanged();
  void recordProgressChanged();
  void playProgressChanged();
  void sourceChanged();

 private:
  void setState(State state);
  void setRecordProgress(double progress);
  void setPlayProgress(double progress);
  void startTimer();
  void stopTimer();
  void timerTick();
  void stopPlaybackEngine();
  void append(std::vector<float>& take, const float* samples, std::int64_t frames);
  // Render thread.
  void render(std::uint32_t frames, AudioBufferList* output);

  std::shared_ptr<AudioHardware> hardware_;
  State state_ = State::idle;
  double recordProgress_ = 0;
  double playProgress_ = 0;
  Source source_ = Source::processed;

  mutable std::mutex lock_;
  std::vector<float> raw_;
  std::vector<float> processed_;
  bool capturing_ = false;
  Source playbackSource_ = Source::processed;
  std::int64_t playCursor_ = 0;

  std::unique_ptr<AudioEngine> playbackEngine_;
  std::shared_ptr<AudioSourceNode> playbackSourceNode_;
  std::unique_ptr<rt::RepeatingTimer> timer_;
};

}  // namespace orvella
