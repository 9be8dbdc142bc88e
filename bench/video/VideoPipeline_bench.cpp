// Per-frame cost of the frame path at 720p and 1080p, on the synthetic test frame and on the same
// frame with a camera's sensor noise: the person segmenter, the look chain, the look with
// background blur or bokeh and person segmentation, the whole pipeline, and ffmpeg's filter chain
// with the equivalent look on the same frames in the same run.
//
// Threads: ORVELLA_BENCH_THREADS worker threads (1 or 2), or 0 for the thread budget the program
// itself sets. Every benchmark reports `ms_per_frame` (wall) and `cpu_ms_per_frame` (the CPU time
// of the whole process, every worker thread included, over the timed frames).
//
// ffmpeg, the peer: its five filters in the order that needs the fewest pixel-format conversions
// (every order is configured and ffmpeg's inserted converters counted; among the orders with the
// fewest, the fastest), its time per frame the median of several samples.
//  - `vs_ffmpeg` (the look chain, the same job): ffmpeg's time per frame divided by ours.
//  - `budget_vs_ffmpeg_look` (look with blur or bokeh and segmentation, the whole pipeline: more
//    work than ffmpeg's look): how many of our frames fit in the time ffmpeg takes for the look
//    alone. A budget figure, not a comparison of equal jobs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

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
#include "platform/image/RowBands.h"
#include "platform/runtime/DeterministicLoop.h"
#include "platform/segmentation/OnnxPersonSegmenter.h"

namespace orvella {
namespace {

// Set once, before any frame runs.
const int kThreads = [] {
  if (ORVELLA_BENCH_THREADS > 0) {
    RowBands::setThreadBudget(ORVELLA_BENCH_THREADS);
  } else {
    VideoPipeline::useFrameThreadBudget();
  }
  return RowBands::threadBudget();
}();

double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double wallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Wall and process CPU time of the timed part of every iteration.
class FrameClock {
 public:
  void start() {
    wall0_ = wallSeconds();
    cpu0_ = processCpuSeconds();
  }
  void stop() {
    wall_ += wallSeconds() - wall0_;
    cpu_ += processCpuSeconds() - cpu0_;
  }
  double wallPerFrame(const benchmark::State& state) const { return wall_ / static_cast<double>(state.iterations()); }
  double cpuPerFrame(const benchmark::State& state) const { return cpu_ / static_cast<double>(state.iterations()); }
  void report(benchmark::State& state) const {
    const double n = static_cast<double>(state.iterations());
    state.counters["ms_per_frame"] = wall_ / n * 1e3;
    state.counters["cpu_ms_per_frame"] = cpu_ / n * 1e3;
    state.counters["threads"] = kThreads;
  }

 private:
  double wall0_ = 0, cpu0_ = 0, wall_ = 0, cpu_ = 0;
};

VideoAdjustments broadcastLook() {
  VideoAdjustments a;
  LookPreset::builtIn()[1].applyTo(a);
  return a;
}

int heightFor(int w) { return w * 9 / 16; }

PixelBufferRef benchFrame(int w, bool noisy) { return noisy ? testing::noisyTestFrame(w, heightFor(w)) : testing::testFrame(w, heightFor(w)); }

// ffmpeg's filters with the "Broadcast" look's values.
const std::vector<std::string> kFfmpegFilters = {
    "colortemperature=temperature=6700",
    "eq=contrast=1.08:saturation=1.08:gamma=1.0204",
    "vibrance=intensity=0.15",
    "vignette=angle=PI/5",
    "unsharp=luma_msize_x=5:luma_msize_y=5:luma_amount=0.35",
};

class FfmpegChain {
 public:
  FfmpegChain(int w, int h, const std::string& chain) {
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
    const int parsed = avfilter_graph_parse_ptr(graph_, chain.c_str(), &inputs, &outputs, nullptr);
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    if (parsed < 0 || avfilter_graph_config(graph_, nullptr) < 0) throw std::runtime_error("ffmpeg: bad chain");
    for (unsigned i = 0; i < graph_->nb_filters; ++i) {
      if (std::strcmp(graph_->filters[i]->filter->name, "scale") == 0) ++conversions_;
    }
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
  FfmpegChain(const FfmpegChain&) = delete;
  FfmpegChain& operator=(const FfmpegChain&) = delete;

  // The pixel-format converters ffmpeg inserted between the filters and at the graph's ends.
  int conversions() const { return conversions_; }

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
  // Seconds per frame over `frames` frames.
  double timedRun(int frames) {
    const double start = wallSeconds();
    for (int i = 0; i < frames; ++i) run();
    return (wallSeconds() - start) / frames;
  }

 private:
  AVFilterGraph* graph_ = nullptr;
  AVFilterContext* source_ = nullptr;
  AVFilterContext* sink_ = nullptr;
  AVFrame* in_ = nullptr;
  AVFrame* out_ = nullptr;
  std::int64_t pts_ = 0;
  int conversions_ = 0;
};

std::string joined(const std::vector<int>& order) {
  std::string chain;
  for (int i : order) chain += (chain.empty() ? "" : ",") + kFfmpegFilters[static_cast<std::size_t>(i)];
  return chain;
}

// The filter order for ffmpeg: the fewest conversions, then the fastest frame of a short sample.
// Found once per size.
const std::string& fairFfmpegChain(int w, int h) {
  static std::map<int, std::string> chosen;
  if (auto it = chosen.find(w); it != chosen.end()) return it->second;
  std::vector<int> order(kFfmpegFilters.size());
  std::iota(order.begin(), order.end(), 0);
  int fewest = 1 << 30;
  std::vector<std::string> candidates;
  do {
    const std::string chain = joined(order);
    const int n = FfmpegChain(w, h, chain).conversions();
    if (n < fewest) candidates.clear(), fewest = n;
    if (n == fewest) candidates.push_back(chain);
  } while (std::next_permutation(order.begin(), order.end()));
  const auto frame = benchFrame(w, true);
  double best = 1e9;
  std::string fastest;
  for (const auto& chain : candidates) {
    FfmpegChain c(w, h, chain);
    c.load(*frame);
    c.run();
    for (int i = 0; i < 3; ++i) {
      const double s = c.timedRun(1);
      if (s < best) best = s, fastest = chain;
    }
  }
  std::printf("ffmpeg at %dx%d: %d conversions (%zu orders with the fewest), fastest: %s\n", w, h, fewest,
              candidates.size(), fastest.c_str());
  return chosen[w] = fastest;
}

struct PeerTime {
  double median = 0;  // seconds per frame
  double spread = 0;  // slowest sample / fastest
  int conversions = 0;
};

// ffmpeg's time per frame on this frame: the median of seven samples of ten frames. Measured once
// per size and frame.
PeerTime ffmpegTime(int w, bool noisy) {
  static std::map<std::pair<int, bool>, PeerTime> measured;
  if (auto it = measured.find({w, noisy}); it != measured.end()) return it->second;
  const int h = heightFor(w);
  FfmpegChain chain(w, h, fairFfmpegChain(w, h));
  chain.load(*benchFrame(w, noisy));
  for (int i = 0; i < 3; ++i) chain.run();
  std::vector<double> samples;
  for (int i = 0; i < 7; ++i) samples.push_back(chain.timedRun(10));
  std::sort(samples.begin(), samples.end());
  PeerTime t{samples[samples.size() / 2], samples.back() / samples.front(), chain.conversions()};
  return measured[{w, noisy}] = t;
}

void BM_FfmpegLookChain(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = heightFor(w);
  const bool noisy = state.range(1) != 0;
  FfmpegChain chain(w, h, fairFfmpegChain(w, h));
  chain.load(*benchFrame(w, noisy));
  chain.run();
  FrameClock clock;
  for (auto _ : state) {
    clock.start();
    chain.run();
    clock.stop();
  }
  clock.report(state);
  state.counters["conversions"] = chain.conversions();
}

void reportPeer(benchmark::State& state, const FrameClock& clock, bool sameJob) {
  const int w = static_cast<int>(state.range(0));
  const PeerTime peer = ffmpegTime(w, state.range(1) != 0);
  clock.report(state);
  state.counters["ffmpeg_ms"] = peer.median * 1e3;
  state.counters["ffmpeg_spread"] = peer.spread;
  state.counters[sameJob ? "vs_ffmpeg" : "budget_vs_ffmpeg_look"] = peer.median / clock.wallPerFrame(state);
}

enum class Background { none, blur, bokeh };

void runOurs(benchmark::State& state, Background background, bool changingLook) {
  const int w = static_cast<int>(state.range(0));
  const auto source = benchFrame(w, state.range(1) != 0);
  auto output = PixelBuffer::create(PixelFormat::yuv420BiPlanarVideoRange, w, heightFor(w));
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
  FrameClock clock;
  for (auto _ : state) {
    clock.start();
    if (changingLook) a.temperature += 1;  // a slider moving: the look is baked anew
    const auto mask = background != Background::none ? segmenter.personMask(*source) : nullptr;
    renderer.render(*source, a, mask.get(), nullptr, *output);
    clock.stop();
    benchmark::DoNotOptimize(output->baseAddress(0));
  }
  reportPeer(state, clock, background == Background::none);
}

void BM_Segmenter(benchmark::State& state) {
  const auto source = benchFrame(static_cast<int>(state.range(0)), state.range(1) != 0);
  OnnxPersonSegmenter segmenter;
  if (!segmenter.isReady()) {
    state.SkipWithError("the build carries no segmentation model");
    return;
  }
  segmenter.personMask(*source);
  FrameClock clock;
  for (auto _ : state) {
    clock.start();
    auto mask = segmenter.personMask(*source);
    clock.stop();
    benchmark::DoNotOptimize(mask.get());
  }
  clock.report(state);
}

struct DiscardingVirtualCamera : VirtualCameraOutput {
  void send(const PixelBufferRef&, MediaTime) override {}
};

// The whole frame path as the capture queue runs it: look, segmentation, background blur,
// watermark, the pooled render and the send, and the preview on every second frame.
void BM_WholePipelineWithBlur(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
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
  const auto frame = benchFrame(w, state.range(1) != 0);
  std::int64_t n = 0;
  pipeline->captureOutput({frame, MediaTime{n++, 30}, {}, {}});
  FrameClock clock;
  for (auto _ : state) {
    clock.start();
    pipeline->captureOutput({frame, MediaTime{n++, 30}, {}, {}});
    clock.stop();
    loop.runUntilIdle();
  }
  reportPeer(state, clock, false);
}

// The renderer's pixel loops built for AVX2 against their baseline build, the two renderers taking
// turns frame by frame (look and background blur, one person mask): `avx2_vs_baseline` is the
// baseline's CPU time per frame over the AVX2 build's.
void BM_RendererAvx2Build(benchmark::State& state) {
  if (FrameRenderer::kernelBuilds().back() != "avx2") {
    state.SkipWithError("this processor has no AVX2");
    return;
  }
  const int w = static_cast<int>(state.range(0));
  const auto source = benchFrame(w, state.range(1) != 0);
  auto output = PixelBuffer::create(PixelFormat::yuv420BiPlanarVideoRange, w, heightFor(w));
  VideoAdjustments a = broadcastLook();
  a.backgroundStyle = BackgroundStyle::blur;
  a.backgroundAmount = 0.6;
  OnnxPersonSegmenter segmenter;
  if (!segmenter.isReady()) {
    state.SkipWithError("the build carries no segmentation model");
    return;
  }
  const auto mask = segmenter.personMask(*source);
  FrameRenderer baseline, avx2;
  baseline.useKernelBuild("baseline");
  avx2.useKernelBuild("avx2");
  baseline.render(*source, a, mask.get(), nullptr, *output);
  avx2.render(*source, a, mask.get(), nullptr, *output);
  FrameClock baselineClock, avx2Clock;
  for (auto _ : state) {
    baselineClock.start();
    baseline.render(*source, a, mask.get(), nullptr, *output);
    baselineClock.stop();
    avx2Clock.start();
    avx2.render(*source, a, mask.get(), nullptr, *output);
    avx2Clock.stop();
    benchmark::DoNotOptimize(output->baseAddress(0));
  }
  state.counters["baseline_cpu_ms"] = baselineClock.cpuPerFrame(state) * 1e3;
  state.counters["avx2_cpu_ms"] = avx2Clock.cpuPerFrame(state) * 1e3;
  state.counters["avx2_vs_baseline"] = baselineClock.cpuPerFrame(state) / avx2Clock.cpuPerFrame(state);
  state.counters["threads"] = kThreads;
}

void BM_LookChain(benchmark::State& state) { runOurs(state, Background::none, false); }
void BM_LookChainWhileASliderMoves(benchmark::State& state) { runOurs(state, Background::none, true); }
void BM_LookAndBlurWithSegmentation(benchmark::State& state) { runOurs(state, Background::blur, false); }
void BM_LookAndBokehWithSegmentation(benchmark::State& state) { runOurs(state, Background::bokeh, false); }

// Width, and the frame: 0 synthetic, 1 with sensor noise.
void sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"width", "noisy"});
  for (int noisy : {0, 1}) {
    for (int w : {1280, 1920}) b->Args({w, noisy});
  }
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Segmenter)->Apply(sizes);
BENCHMARK(BM_FfmpegLookChain)->Apply(sizes);
BENCHMARK(BM_LookChain)->Apply(sizes);
BENCHMARK(BM_LookChainWhileASliderMoves)->Apply(sizes);
BENCHMARK(BM_LookAndBlurWithSegmentation)->Apply(sizes);
BENCHMARK(BM_LookAndBokehWithSegmentation)->Apply(sizes);
BENCHMARK(BM_WholePipelineWithBlur)->Apply(sizes);
BENCHMARK(BM_RendererAvx2Build)->Apply(sizes);

}  // namespace
}  // namespace orvella
