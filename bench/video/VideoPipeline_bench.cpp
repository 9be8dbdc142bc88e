// Per-frame cost of the frame path at 720p and 1080p on ORVELLA_BENCH_THREADS worker threads:
// the look chain alone, the look with background blur or bokeh and person segmentation, and
// ffmpeg's filter chain with the equivalent look on the same frames in the same run. Each of ours
// reports `vs_ffmpeg`, ffmpeg's time per frame divided by ours.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>

#include <opencv2/core/utility.hpp>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
}

#include "app/video/FrameRenderer.h"
#include "app/video/LookPreset.h"
#include "app/video/VideoPipeline.h"
#include "app/video/VideoTestFrames.h"
#include "platform/runtime/DeterministicLoop.h"
#include "platform/segmentation/OnnxPersonSegmenter.h"

namespace orvella {
namespace {

// Set once, before any frame runs.
const int kThreads = [] {
  cv::setNumThreads(ORVELLA_BENCH_THREADS);
  return ORVELLA_BENCH_THREADS;
}();

VideoAdjustments broadcastLook() {
  VideoAdjustments a;
  LookPreset::builtIn()[1].applyTo(a);
  return a;
}

// ffmpeg's filters with the "Broadcast" look's values.
constexpr const char* kFfmpegChain =
    "colortemperature=temperature=6700,eq=contrast=1.08:saturation=1.08:gamma=1.0204,"
    "vibrance=intensity=0.15,vignette=angle=PI/5,unsharp=luma_msize_x=5:luma_msize_y=5:luma_amount=0.35";

class FfmpegChain {
 public:
  FfmpegChain(int w, int h) {
    graph_ = avfilter_graph_alloc();
    graph_->nb_threads = kThreads;
    char args[160];
    std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/30:pixel_aspect=1/1", w, h,
                  AV_PIX_FMT_NV12);
    if (avfilter_graph_create_filter(&source_, avfilter_get_by_name("buffer"), "in", args, nullptr, graph_) < 0 ||
        avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph_) < 0) {
      throw std::runtime_error("ffmpeg: cannot create the graph's ends");
    }
    const enum AVPixelFormat formats[] = {AV_PIX_FMT_NV12, AV_PIX_FMT_NONE};
    av_opt_set_int_list(sink_, "pix_fmts", formats, AV_PIX_FMT_NONE, AV_OPT_SEARCH_CHILDREN);
    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    outputs->name = av_strdup("in");
    outputs->filter_ctx = source_;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink_;
    const int parsed = avfilter_graph_parse_ptr(graph_, kFfmpegChain, &inputs, &outputs, nullptr);
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    if (parsed < 0 || avfilter_graph_config(graph_, nullptr) < 0) throw std::runtime_error("ffmpeg: bad chain");
    in_ = av_frame_alloc();
    out_ = av_frame_alloc();
    in_->format = AV_PIX_FMT_NV12;
    in_->width = w;
    in_->height = h;
    av_frame_get_buffer(in_, 64);
  }
  ~FfmpegChain() {
    av_frame_free(&in_);
    av_frame_free(&out_);
    avfilter_graph_free(&graph_);
  }

  void load(const PixelBuffer& frame) {
    for (int p = 0; p < 2; ++p) {
      for (int y = 0; y < frame.planeHeight(p); ++y) {
        std::memcpy(in_->data[p] + y * in_->linesize[p], frame.baseAddress(p) + y * frame.bytesPerRow(p),
                    static_cast<std::size_t>(frame.planeWidth(p)) * (p + 1));
      }
    }
  }
  void run() {
    in_->pts = pts_++;
    if (av_buffersrc_add_frame_flags(source_, in_, AV_BUFFERSRC_FLAG_KEEP_REF) < 0) {
      throw std::runtime_error("ffmpeg: frame refused");
    }
    if (av_buffersink_get_frame(sink_, out_) >= 0) av_frame_unref(out_);
  }

 private:
  AVFilterGraph* graph_ = nullptr;
  AVFilterContext* source_ = nullptr;
  AVFilterContext* sink_ = nullptr;
  AVFrame* in_ = nullptr;
  AVFrame* out_ = nullptr;
  std::int64_t pts_ = 0;
};

// ffmpeg's seconds per frame at this size, measured once per run.
double ffmpegSeconds(int w, int h) {
  static std::map<int, double> measured;
  auto it = measured.find(w);
  if (it != measured.end()) return it->second;
  FfmpegChain chain(w, h);
  chain.load(*testing::testFrame(w, h));
  for (int i = 0; i < 3; ++i) chain.run();
  const int frames = 20;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) chain.run();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / frames;
  measured[w] = s;
  return s;
}

void reportAgainstFfmpeg(benchmark::State& state, double seconds, int w, int h) {
  state.counters["ms_per_frame"] = seconds * 1e3;
  state.counters["vs_ffmpeg"] = ffmpegSeconds(w, h) / seconds;
  state.counters["threads"] = kThreads;
}

int heightFor(int w) { return w * 9 / 16; }

void BM_FfmpegLookChain(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = heightFor(w);
  FfmpegChain chain(w, h);
  chain.load(*testing::testFrame(w, h));
  chain.run();
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    chain.run();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["ms_per_frame"] = total / static_cast<double>(state.iterations()) * 1e3;
  state.counters["threads"] = kThreads;
}

enum class Background { none, blur, bokeh };

void runOurs(benchmark::State& state, Background background, bool changingLook) {
  const int w = static_cast<int>(state.range(0)), h = heightFor(w);
  const auto source = testing::testFrame(w, h);
  auto output = PixelBuffer::create(PixelFormat::yuv420BiPlanarVideoRange, w, h);
  VideoAdjustments a = broadcastLook();
  if (background != Background::none) {
    a.backgroundStyle = background == Background::blur ? BackgroundStyle::blur : BackgroundStyle::bokeh;
    a.backgroundAmount = 0.6;
  }
  OnnxPersonSegmenter segmenter;
  if (background != Background::none && !segmenter.isReady()) {
    state.SkipWithError("the build carries no segmentation model");
    return;
  }
  FrameRenderer renderer;
  const auto warm = background != Background::none ? segmenter.personMask(*source) : nullptr;
  renderer.render(*source, a, warm.get(), nullptr, *output);
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (changingLook) a.temperature += 1;  // a slider moving: the look is baked anew
    const auto mask = background != Background::none ? segmenter.personMask(*source) : nullptr;
    renderer.render(*source, a, mask.get(), nullptr, *output);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(output->baseAddress(0));
  }
  reportAgainstFfmpeg(state, total / static_cast<double>(state.iterations()), w, h);
}

struct DiscardingVirtualCamera : VirtualCameraOutput {
  void send(const PixelBufferRef&, MediaTime) override {}
};

// The whole frame path as the capture queue runs it: look, segmentation, background blur,
// watermark, the pooled render and the send, and the preview on every second frame.
void BM_WholePipelineWithBlur(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = heightFor(w);
  rt::DeterministicLoop loop;
  auto segmenter = std::make_unique<OnnxPersonSegmenter>();
  if (!segmenter->isReady()) {
    state.SkipWithError("the build carries no segmentation model");
    return;
  }
  auto pipeline = VideoPipeline::create(std::move(segmenter), Watermark::make());
  auto camera = std::make_shared<DiscardingVirtualCamera>();
  pipeline->setVirtualCamera(camera);
  pipeline->setSendToVirtualCamera(true);
  VideoAdjustments a = broadcastLook();
  a.backgroundStyle = BackgroundStyle::blur;
  pipeline->setAdjustments(a);
  const auto frame = testing::testFrame(w, h);
  std::int64_t n = 0;
  pipeline->captureOutput({frame, MediaTime{n++, 30}, {}, {}});
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    pipeline->captureOutput({frame, MediaTime{n++, 30}, {}, {}});
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    loop.runUntilIdle();
  }
  reportAgainstFfmpeg(state, total / static_cast<double>(state.iterations()), w, h);
}

void BM_LookChain(benchmark::State& state) { runOurs(state, Background::none, false); }
void BM_LookChainWhileASliderMoves(benchmark::State& state) { runOurs(state, Background::none, true); }
void BM_LookAndBlurWithSegmentation(benchmark::State& state) { runOurs(state, Background::blur, false); }
void BM_LookAndBokehWithSegmentation(benchmark::State& state) { runOurs(state, Background::bokeh, false); }

BENCHMARK(BM_FfmpegLookChain)->Arg(1280)->Arg(1920)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookChain)->Arg(1280)->Arg(1920)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookChainWhileASliderMoves)->Arg(1280)->Arg(1920)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookAndBlurWithSegmentation)->Arg(1280)->Arg(1920)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookAndBokehWithSegmentation)->Arg(1280)->Arg(1920)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholePipelineWithBlur)->Arg(1280)->Arg(1920)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvella
