#pragma once
// The "Mic Check" card: record up to eight seconds, then play the take back raw or processed,
// switching mid-playback. Shows the mic check's state and calls its four operations; keeps no
// state of its own.
//
//   idle                "Record Mic Check" and the hint
//   recording           the recording bar, "Stop", and "Speak normally — …"
//   recorded / playing  play or stop, the Raw/Processed picker, "Re-record"; the playback bar
//                       only while playing
//
// Main thread only.
#include <QWidget>

class QAbstractButton;
class QPushButton;
class QToolButton;

namespace orvella {

class ControlSection;
class MicCheck;
class SegmentedPicker;
class SmoothProgressBar;

class MicCheckSection final : public QWidget {
  Q_OBJECT

 public:
  // The hint's length of a take: the engine's limit of 384000 samples at 48 kHz.
  static constexpr long long kSeconds = 8;

  explicit MicCheckSection(MicCheck& micCheck, QWidget* parent = nullptr);

  ControlSection* card() const { return card_; }
  QPushButton* recordButton() const { return record_; }
  QPushButton* stopRecordingButton() const { return stopRecording_; }
  QToolButton* playButton() const { return play_; }
  SegmentedPicker* sourcePicker() const { return source_; }
  QPushButton* rerecordButton() const { return rerecord_; }
  SmoothProgressBar* recordBar() const { return recordBar_; }
  SmoothProgressBar* playBar() const { return playBar_; }
  QWidget* idlePage() const { return idle_; }
  QWidget* recordingPage() const { return recording_; }
  QWidget* takePage() const { return take_; }

 private:
  void refresh();

  MicCheck& micCheck_;
  ControlSection* card_;
  QWidget* idle_;
  QWidget* recording_;
  QWidget* take_;
  QPushButton* record_;
  QPushButton* stopRecording_;
  SmoothProgressBar* recordBar_;
  QToolButton* play_;
  SegmentedPicker* source_;
  QPushButton* rerecord_;
  SmoothProgressBar* playBar_;
};

}  // namespace orvella
