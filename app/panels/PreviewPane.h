#pragma once
// The live picture at the top of the Camera tab: the video pipeline's latest preview in a black
// box 186 points high with rounded corners, filling the box at its own aspect ratio (the overflow
// cut off, never letterboxed), flipped left to right while `mirrored`; "Waiting for camera…"
// until the pipeline has published a picture. The pane only displays.
//
// The pane takes the pipeline's preview-change callback (one at a time: the newest pane gets it);
// the callback holds the pane weakly, so it outlives the pane harmlessly.
//
// Main thread only; the pipeline calls back on the main queue.
#include <QWidget>

#include "platform/image/PreviewImage.h"

namespace orvella {

class StatusLabel;
class VideoPipeline;

class PreviewPane final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 186;

  PreviewPane(VideoPipeline& pipeline, bool mirrored, QWidget* parent = nullptr);

  bool isMirrored() const { return mirrored_; }
  void setMirrored(bool mirrored);
  StatusLabel* waitingLabel() const { return waiting_; }
  // The picture being shown (null while waiting).
  const PreviewImage& image() const { return image_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();

  VideoPipeline& pipeline_;
  bool mirrored_;
  PreviewImage image_;
  StatusLabel* waiting_;
};

}  // namespace orvella
