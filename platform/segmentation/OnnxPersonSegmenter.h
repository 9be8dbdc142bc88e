#pragma once
// Person segmentation by the selfie-segmentation network (its 144 x 256 landscape variant, the
// balanced choice between speed and quality for camera frames) run with OpenCV's dnn module. The
// model is carried in the program's read-only data; a build without it, or a model that fails to
// load, leaves the segmenter unready and every request fails.
//
// Input: the whole frame resized (area average, PlaneResampler) to 256 x 144, R'G'B' in 0...1
// interleaved.
// Output: the person probability per pixel, as an 'L008' mask of 256 x 144.
//
// Threads: one thread at a time (the network keeps per-run buffers).
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/segmentation/PersonSegmenter.h"

namespace orvella {

class OnnxPersonSegmenter final : public PersonSegmenter {
 public:
  static constexpr int kInputWidth = 256;
  static constexpr int kInputHeight = 144;

  // With the model the build carries.
  OnnxPersonSegmenter();
  // With a model given as ONNX bytes.
  explicit OnnxPersonSegmenter(std::span<const char> model);
  ~OnnxPersonSegmenter() override;

  bool isReady() const;
  PixelBufferRef personMask(const PixelBuffer& frame) override;

  // The network on kInputWidth x kInputHeight interleaved R'G'B' floats; the mask as floats, row
  // by row. None when unready or the run fails.
  std::optional<std::vector<float>> infer(const float* rgb);

  // The ONNX bytes the build carries; empty without a model.
  static std::span<const char> embeddedModel();

 private:
  struct Network;
  std::unique_ptr<Network> net_;
};

}  // namespace orvella
