// A 1080p '420v' frame written as a camera client's picture: repacked at its own size (NV12, I420,
// YUY2) and scaled into smaller sizes (720p, 640 x 480 with bars), per frame; the baseline of the
// same run is one 1080p frame copied (the "copies" counter is the picture's cost in such copies).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "platform/image/YCbCrPicture.h"

namespace orvella {
namespace {

PixelBufferRef noisyFrame() {
  auto frame = PixelBuffer::create(PixelFormat::yuv420BiPlanarVideoRange, 1920, 1080);
  std::mt19937 random(3);
  for (std::size_t i = 0; i < frame->layout().totalBytes; ++i) frame->baseAddress(0)[i] = std::uint8_t(16 + random() % 220);
  return frame;
}

double copyNanoseconds() {
  static const double ns = [] {
    auto from = noisyFrame();
    std::vector<std::uint8_t> to(from->layout().totalBytes);
    std::memcpy(to.data(), from->baseAddress(0), to.size());
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 200; ++i) {
      std::memcpy(to.data(), from->baseAddress(0), to.size());
      benchmark::ClobberMemory();
    }
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / 200;
  }();
  return ns;
}

void BM_WritePicture(benchmark::State& state) {
  const auto format = static_cast<YCbCrPictureFormat>(state.range(0));
  const int width = static_cast<int>(state.range(1)), height = static_cast<int>(state.range(2));
  state.SetLabel(std::string(toString(format)) + " " + std::to_string(width) + "x" + std::to_string(height));
  const auto frame = noisyFrame();
  YCbCrPictureWriter writer(1920, 1080, YCbCrPictureLayout::packed(format, width, height));
  std::vector<std::uint8_t> out(writer.layout().bytes);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    writer.write(*frame, out.data());
    benchmark::ClobberMemory();
  }
  const double perFrame =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / double(state.iterations());
  state.counters["copies"] = perFrame / copyNanoseconds();
}
BENCHMARK(BM_WritePicture)
    ->ArgsProduct({{0, 1, 2}, {1920}, {1080}})
    ->Args({0, 1280, 720})
    ->Args({2, 1280, 720})
    ->Args({0, 640, 480})
    ->Args({2, 640, 480})
    ->Args({0, 320, 180})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvella
