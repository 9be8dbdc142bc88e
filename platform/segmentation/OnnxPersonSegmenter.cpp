/*
 * Loads an ONNX network into OpenCV's dnn module and turns '420v' camera frames into 8-bit person
 * masks. personMask shrinks the luma plane and the interleaved chroma plane to the network's 256 x
 * 144 input with cached resamplers. It then converts each pixel to R'G'B' floats in the Network's
 * input tensor, runs infer, and maps the float mask to bytes. A Network object exists only when
 * the model loaded, so a null net_ is the one unready state that each entry point checks first.
 */
#include "platform/segmentation/OnnxPersonSegmenter.h"

#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/image/ColorConversion.h"
#include "platform/image/PlaneResampler.h"

namespace orvella {

// Holds the loaded net and the buffers reused across requests: the float input tensor in (batch,
// row, column, channel) order, plus the shrunk planes with one luma byte and two interleaved
// chroma bytes per pixel.
struct OnnxPersonSegmenter::Network {
  cv::dnn::Net net;
  cv::Mat input{std::vector<int>{1, kInputHeight, kInputWidth, 3}, CV_32F};
  cv::Mat luma = cv::Mat(kInputHeight, kInputWidth, CV_8UC1), chroma = cv::Mat(kInputHeight, kInputWidth, CV_8UC2);
  // For the frame size in use.
  std::optional<PlaneResampler> shrinkLuma, shrinkChroma;
};

OnnxPersonSegmenter::OnnxPersonSegmenter() : OnnxPersonSegmenter(embeddedModel()) {}

OnnxPersonSegmenter::OnnxPersonSegmenter(std::span<const char> model) {
  // An empty model leaves net_ null, so isReady is false and OpenCV is never called.
  if (model.empty()) return;
  try {
    auto n = std::make_unique<Network>();
    n->net = cv::dnn::readNetFromONNX(model.data(), model.size());
    // The Network is kept only when loading gave a non-empty net; otherwise net_ stays null.
    if (!n->net.empty()) net_ = std::move(n);
  } catch (const cv::Exception&) {
    // A model OpenCV cannot parse also leaves the segmenter unready instead of letting the
    // exception escape the constructor.
    net_.reset();
  }
}

OnnxPersonSegmenter::~OnnxPersonSegmenter() = default;

bool OnnxPersonSegmenter::isReady() const { return net_ != nullptr; }

std::optional<std::vector<float>> OnnxPersonSegmenter::infer(const float* rgb) {
  if (!net_) return std::nullopt;
  try {
    const int shape[] = {1, kInputHeight, kInputWidth, 3};
    // Wraps the caller's floats without copying them; the const_cast is needed because cv::Mat
    // takes a non-const data pointer.
    cv::Mat blob(4, shape, CV_32F, const_cast<float*>(rgb));
    net_->net.setInput(blob, "input");
    cv::Mat out = net_->net.forward("mask");
    // The output must hold exactly one float per input pixel (256 x 144 = 36 864); any other size
    // or type counts as a failed run and is not read.
    if (out.total() != static_cast<std::size_t>(kInputWidth) * kInputHeight || out.type() != CV_32F) return std::nullopt;
    const float* p = out.ptr<float>();
    return std::vector<float>(p, p + out.total());
  } catch (const cv::Exception&) {
    return std::nullopt;
  }
}

PixelBufferRef OnnxPersonSegmenter::personMask(const PixelBuffer& frame) {
  if (!net_ || frame.format() != PixelFormat::yuv420BiPlanarVideoRange) return nullptr;
  try {
    Network& n = *net_;
    // The resamplers are rebuilt only when the frame size changes; the chroma one is sized from
    // plane 1's own dimensions, not the frame's.
    if (!n.shrinkLuma || n.shrinkLuma->sourceWidth() != frame.width() || n.shrinkLuma->sourceHeight() != frame.height()) {
      n.shrinkLuma.emplace(frame.width(), frame.height(), kInputWidth, kInputHeight, 1);
      n.shrinkChroma.emplace(frame.planeWidth(1), frame.planeHeight(1), kInputWidth, kInputHeight, 2);
    }
    n.shrinkLuma->resample(frame.baseAddress(0), frame.bytesPerRow(0), n.luma.ptr<std::uint8_t>(), n.luma.step);
    n.shrinkChroma->resample(frame.baseAddress(1), frame.bytesPerRow(1), n.chroma.ptr<std::uint8_t>(), n.chroma.step);
    // in walks the tensor three floats per pixel in row order, which matches the input's row,
    // column, channel layout.
    float* in = net_->input.ptr<float>();
    for (int row = 0; row < kInputHeight; ++row) {
      const std::uint8_t* l = net_->luma.ptr<std::uint8_t>(row);
      const std::uint8_t* cc = net_->chroma.ptr<std::uint8_t>(row);
      for (int x = 0; x < kInputWidth; ++x, in += 3) {
        // Each chroma row holds Cb, Cr pairs, so pixel x reads bytes 2x and 2x + 1.
        const Rgb rgb = ColorConversion::fromYCbCr(l[x], cc[2 * x], cc[2 * x + 1]);
        in[0] = rgb.r;
        in[1] = rgb.g;
        in[2] = rgb.b;
      }
    }
  } catch (const cv::Exception&) {
    return nullptr;
  }
  // infer runs outside the try block because it catches its own OpenCV errors and reports them as
  // none.
  const auto mask = infer(net_->input.ptr<float>());
  if (!mask) return nullptr;
  // The mask has the network's resolution, not the frame's, whatever size the frame had.
  auto out = PixelBuffer::create(PixelFormat::oneComponent8, kInputWidth, kInputHeight);
  if (!out) return nullptr;
  for (int row = 0; row < kInputHeight; ++row) {
    // Rows are addressed through bytesPerRow because a buffer row may be longer than its width.
    std::uint8_t* dst = out->baseAddress(0) + static_cast<std::size_t>(row) * out->bytesPerRow(0);
    const float* src = mask->data() + static_cast<std::size_t>(row) * kInputWidth;
    for (int x = 0; x < kInputWidth; ++x) dst[x] = ColorConversion::unitToByte(src[x]);
  }
  return out;
}

}  // namespace orvella
