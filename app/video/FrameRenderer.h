#pragma once
// The frame path's renderer: one camera frame, its adjustments, its person mask and the
// watermark in, the processed '420v' frame out, fast enough for 1080p30 on two cores.
//
// It computes what the look chain (LookChain), the background treatment (BackgroundTreatment)
// and the watermark (Watermark) define, working on the 4:2:0 planes directly:
//  - look stages 1-5 are baked into one ColorCube (re-baked only when the look changes), the
//    vignette is applied in the same pass, luminance sharpening in a second pass on the luma;
//  - the background is built at reduced size where it is blurred anyway (Gaussian sigma about
//    3 pixels, bokeh radius about 4 pixels on the reduced grid), in the centred luma/chroma form
//    (where blending, blurring and premultiplying are exact), then scaled up in float codes while
//    it is composited with the full-size frame through the hardened mask (never whole codes on
//    the way, which would draw contours);
//  - every pass runs in row bands on the worker threads.
// renderReference() renders the same through Image values and the reference filters; the two are
// compared in the tests.
//
// Threads: one caller at a time (the capture queue); its caches belong to it alone.
#include <memory>
#include <string>
#include <vector>

#include "app/video/VideoAdjustments.h"
#include "app/video/Watermark.h"
#include "platform/video/PixelBuffer.h"

namespace orvella {

class FrameRenderer {
 public:
  FrameRenderer();
  ~FrameRenderer();
  FrameRenderer(const FrameRenderer&) = delete;
  FrameRenderer& operator=(const FrameRenderer&) = delete;

  // Renders `source` into `output` (both '420v' of one size): the look when `adjustments` differ
  // from VideoAdjustments(), the background treatment when they need it and `personMask` ('L008',
  // any size) is given, then the watermark when given. False when the buffers do not fit.
  bool render(const PixelBuffer& source, const VideoAdjustments& adjustments, const PixelBuffer* personMask,
              const Watermark* watermark, PixelBuffer& output);

  // The builds of the pixel loops this processor runs: "baseline" (SSE2), and "avx2" where the
  // processor has AVX2 (the same bytes, faster); a renderer starts with the last. For comparing them.
  static std::vector<std::string> kernelBuilds();
  bool useKernelBuild(const std::string& name);  // false when this processor has no such build

  static bool renderReference(const PixelBuffer& source, const VideoAdjustments& adjustments,
                              const PixelBuffer* personMask, const Watermark* watermark, PixelBuffer& output);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace orvella
