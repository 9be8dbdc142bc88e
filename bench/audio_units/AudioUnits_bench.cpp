// Cost of the processing engine's units per second of 48 kHz stereo: the hum filter (7 bands),
// the voice equaliser (4 bands and makeup gain), the compressor, the three in series, and the same
// three in an engine rendering offline; beside ffmpeg's equivalent filter chain (highpass, six
// bandreject, lowshelf, two equalizer, highshelf, acompressor) run through libavfilter on the
// same audio in the same run. Each benchmark reports `rtf`, CPU seconds per second of audio; the
// summary after the table gives the ratios to ffmpeg's chain (goal: at least 3 times faster).
// CPU time is the process's, so that no helper thread's work goes uncounted.
//
//   build/release/bench/audio_units/audio_units_bench [--benchmark_repetitions=5]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include "bench/RtfReporter.h"
#include "platform/audio/engine/AudioEngine.h"
#include "platform/audio/engine/AudioSourceNode.h"
#include "platform/audio/engine/AudioUnitEQ.h"
#include "platform/audio/units/DynamicsProcessor.h"
#include "platform/audio/devices/GeneratedSignalSource.h"
#include "platform/audio/units/ParametricEqualizer.h"
#include "platform/audio/buffers/WavFile.h"

namespace orvella::bench {
namespace {

constexpr int kRate = 48000;
constexpr std::uint32_t kQuantum = 512;  // the engine's render quantum on a 512-frame device

// Noisy speech, the same in both channels; the long 5 dB train-noise file when present, else
// 20 s of the generated voice-like signal.
const std::vector<float>& benchAudio() {
  static const std::vector<float> audio = [] {
    const auto path = std::filesystem::path(ORVELLA_AUDIO_DIR) / "long" / "clean_9utt__train_fs157873__snrp05dB.wav";
    std::vector<float> x;
    if (auto wav = readWav(path); wav && !wav->channels.empty() && wav->sampleRate == kRate) {
      x = wav->channels[0];
    } else {
      std::fprintf(stderr, "audio units bench: %s missing, using the generated voice\n", path.c_str());
      x.resize(20 * kRate);
      AudioBufferList list;
      list.numberBuffers = 1;
      list.buffers[0] = AudioBuffer{1, static_cast<std::uint32_t>(x.size() * 4), x.data()};
      GeneratedSignalSource::syntheticVoice(kRate)->render(list, static_cast<std::uint32_t>(x.size()));
    }
    x.resize(x.size() / kQuantum * kQuantum);
    return x;
  }();
  return audio;
}

double audioSeconds() { return static_cast<double>(benchAudio().size()) / kRate; }

void reportRealTimeFactor(benchmark::State& state) {
  state.counters["rtf"] = benchmark::Counter(audioSeconds() * static_cast<double>(state.iterations()),
                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The live settings: hum filter at 50 Hz, a voice preset, the compressor's parameters. The
// equalisers are set up alike as processors (ParametricEqualizer) and as units (AudioUnitEQ).
template <class Equalizer>
void setUpHumFilter(Equalizer& hum) {
  hum.band(0).setFilterType(EQFilterType::highPass);
  hum.band(0).setFrequency(70);
  for (int k = 1; k <= 6; ++k) {
    hum.band(k).setFilterType(EQFilterType::bandStop);
    hum.band(k).setFrequency(50.0f * k);
    hum.band(k).setBandwidth(0.25f);
  }
}

template <class Equalizer>
void setUpVoiceEqualizer(Equalizer& eq) {
  const EQFilterType types[] = {EQFilterType::lowShelf, EQFilterType::parametric, EQFilterType::parametric,
                                EQFilterType::highShelf};
  const float frequencies[] = {120, 250, 3500, 10000}, gains[] = {3, -2, 4, 2};
  for (int k = 0; k < 4; ++k) {
    eq.band(k).setFilterType(types[k]);
    eq.band(k).setFrequency(frequencies[k]);
    eq.band(k).setBandwidth(1);
    eq.band(k).setGain(gains[k]);
  }
  eq.setGlobalGain(4);
}

// set(parameter, value) for each of the compressor's parameters.
template <class Set>
void setUpCompressor(Set set) {
  set(kDynamicsProcessorParam_Threshold, -18.0f);
  set(kDynamicsProcessorParam_HeadRoom, 6.0f);
  set(kDynamicsProcessorParam_AttackTime, 0.003f);
  set(kDynamicsProcessorParam_ReleaseTime, 0.2f);
  set(kDynamicsProcessorParam_OverallGain, 3.0f);
}
void setUpCompressor(DynamicsProcessor& dcmp) {
  setUpCompressor([&](AudioUnitParameterID id, float v) { dcmp.setParameter(id, v); });
}

// Runs the processors in series over the audio, one render quantum at a time.
void runProcessors(benchmark::State& state, const std::vector<EffectProcessor*>& chain) {
  const auto& audio = benchAudio();
  for (EffectProcessor* p : chain) p->prepare(kRate, 2, kQuantum);
  std::vector<float> left(kQuantum), right(kQuantum);
  float* channels[] = {left.data(), right.data()};
  for (auto _ : state) {
    for (std::size_t pos = 0; pos < audio.size(); pos += kQuantum) {
      std::copy_n(audio.data() + pos, kQuantum, left.data());
      std::copy_n(audio.data() + pos, kQuantum, right.data());
      for (EffectProcessor* p : chain) p->process(channels, 2, kQuantum);
    }
    benchmark::DoNotOptimize(left.data());
  }
  reportRealTimeFactor(state);
}

void BM_HumFilter7Bands(benchmark::State& state) {
  ParametricEqualizer hum(7);
  setUpHumFilter(hum);
  runProcessors(state, {&hum});
}

void BM_VoiceEqualizer4Bands(benchmark::State& state) {
  ParametricEqualizer eq(4);
  setUpVoiceEqualizer(eq);
  runProcessors(state, {&eq});
}

void BM_Compressor(benchmark::State& state) {
  DynamicsProcessor dcmp;
  setUpCompressor(dcmp);
  runProcessors(state, {&dcmp});
}

void BM_UnitsInSeries(benchmark::State& state) {
  ParametricEqualizer hum(7), eq(4);
  DynamicsProcessor dcmp;
  setUpHumFilter(hum);
  setUpVoiceEqualizer(eq);
  setUpCompressor(dcmp);
  runProcessors(state, {&hum, &eq, &dcmp});
}

// The same units as nodes of an engine rendering offline: source → hum → equaliser → compressor
// → main mixer, with the graph's copies and the mixer.
void BM_UnitsInEngine(benchmark::State& state) {
  const auto& audio = benchAudio();
  const AudioFormat format = AudioFormat::standard(kRate, 2);
  std::size_t position = 0;
  auto source = std::make_shared<AudioSourceNode>(
      format, [&](bool&, const AudioTimeStamp&, std::uint32_t frames, AudioBufferList* out) {
        for (std::uint32_t b = 0; b < out->numberBuffers; ++b) {
          std::memcpy(out->buffers[b].data, audio.data() + position, frames * sizeof(float));
        }
        position = (position + frames) % audio.size();
        return noErr;
      });
  auto hum = std::make_shared<AudioUnitEQ>(7);
  auto eq = std::make_shared<AudioUnitEQ>(4);
  auto dcmp = AudioUnitEffect::make({kAudioUnitType_Effect, kAudioUnitSubType_DynamicsProcessor, kAudioUnitManufacturer_Apple});
  setUpHumFilter(*hum);
  setUpVoiceEqualizer(*eq);
  setUpCompressor([&](AudioUnitParameterID id, float v) { dcmp->setParameter(id, kAudioUnitScope_Global, 0, v); });
  AudioEngine engine(AudioHardware::create());
  for (const std::shared_ptr<AudioNode>& n : std::vector<std::shared_ptr<AudioNode>>{source, hum, eq, dcmp}) engine.attach(n);
  engine.connect(source, hum, format);
  engine.connect(hum, eq, format);
  engine.connect(eq, dcmp, format);
  engine.connect(dcmp, engine.mainMixerNode(), format);
  engine.enableManualRenderingMode(ManualRenderingMode::offline, format, kQuantum);
  if (engine.start()) {
    state.SkipWithError("engine did not start");
    return;
  }
  AudioPCMBuffer buffer(format, kQuantum);
  for (auto _ : state) {
    for (std::size_t pos = 0; pos < audio.size(); pos += kQuantum) engine.renderOffline(kQuantum, buffer);
    benchmark::DoNotOptimize(buffer.floatChannelData()[0]);
  }
  reportRealTimeFactor(state);
}

// ffmpeg's chain: abuffer (planar float, stereo) → the filters → abuffersink.
class FFmpegChain {
 public:
  explicit FFmpegChain(const std::string& filters) : graph_(avfilter_graph_alloc()) {
    graph_->nb_threads = 1;  // one core, like the render thread
    const char* args = "sample_rate=48000:sample_fmt=fltp:channel_layout=stereo:time_base=1/48000";
    if (avfilter_graph_create_filter(&source_, avfilter_get_by_name("abuffer"), "in", args, nullptr, graph_) < 0 ||
        avfilter_graph_create_filter(&sink_, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr, graph_) < 0) {
      throw std::runtime_error("ffmpeg: cannot create the buffer filters");
    }
    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    outputs->name = av_strdup("in");
    outputs->filter_ctx = source_;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink_;
    const int parsed = avfilter_graph_parse_ptr(graph_, filters.c_str(), &inputs, &outputs, nullptr);
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    if (parsed < 0 || avfilter_graph_config(graph_, nullptr) < 0) throw std::runtime_error("ffmpeg: bad filter graph");
    in_ = av_frame_alloc();
    out_ = av_frame_alloc();
  }
  ~FFmpegChain() {
    av_frame_free(&in_);
    av_frame_free(&out_);
    avfilter_graph_free(&graph_);
  }

  // Pushes one quantum and takes whatever comes out. Returns the number of frames received.
  int process(const float* left, const float* right, int frames) {
    in_->format = AV_SAMPLE_FMT_FLTP;
    in_->sample_rate = kRate;
    av_channel_layout_default(&in_->ch_layout, 2);
    in_->nb_samples = frames;
    in_->pts = pts_;
    pts_ += frames;
    if (av_frame_get_buffer(in_, 0) < 0) return 0;
    std::memcpy(in_->extended_data[0], left, frames * sizeof(float));
    std::memcpy(in_->extended_data[1], right, frames * sizeof(float));
    if (av_buffersrc_add_frame_flags(source_, in_, 0) < 0) {  // takes the frame's reference
      av_frame_unref(in_);
      return 0;
    }
    int received = 0;
    while (av_buffersink_get_frame(sink_, out_) >= 0) {
      received += out_->nb_samples;
      av_frame_unref(out_);
    }
    return received;
  }

 private:
  AVFilterGraph* graph_;
  AVFilterContext* source_ = nullptr;
  AVFilterContext* sink_ = nullptr;
  AVFrame* in_ = nullptr;
  AVFrame* out_ = nullptr;
  std::int64_t pts_ = 0;
};

// The same filters as the units above, in ffmpeg's terms: the shelves with slope 1, the
// equalizers and notches with their bandwidth in octaves, the compressor at −18 dB with a 3 ms
// attack, 200 ms release, peak detection linked over the channels and +3 dB makeup.
const char* kFFmpegFilters =
    "highpass=f=70:p=2,"
    "bandreject=f=50:t=o:w=0.25,bandreject=f=100:t=o:w=0.25,bandreject=f=150:t=o:w=0.25,"
    "bandreject=f=200:t=o:w=0.25,bandreject=f=250:t=o:w=0.25,bandreject=f=300:t=o:w=0.25,"
    "lowshelf=f=120:g=3:t=s:w=1,equalizer=f=250:t=o:w=1:g=-2,equalizer=f=3500:t=o:w=1:g=4,"
    "highshelf=f=10000:g=2:t=s:w=1,"
    "acompressor=threshold=0.125893:ratio=4:attack=3:release=200:makeup=1.41254:detection=peak:link=maximum";

void BM_FFmpegChain(benchmark::State& state) {
  const auto& audio = benchAudio();
  FFmpegChain chain(kFFmpegFilters);
  std::int64_t received = 0;
  for (auto _ : state) {
    for (std::size_t pos = 0; pos < audio.size(); pos += kQuantum) {
      received += chain.process(audio.data() + pos, audio.data() + pos, static_cast<int>(kQuantum));
    }
  }
  benchmark::DoNotOptimize(received);
  reportRealTimeFactor(state);
}

BENCHMARK(BM_FFmpegChain)->Unit(benchmark::kMillisecond)->MinTime(1.0)->MeasureProcessCPUTime();
BENCHMARK(BM_HumFilter7Bands)->Unit(benchmark::kMillisecond)->MinTime(1.0)->MeasureProcessCPUTime();
BENCHMARK(BM_VoiceEqualizer4Bands)->Unit(benchmark::kMillisecond)->MinTime(1.0)->MeasureProcessCPUTime();
BENCHMARK(BM_Compressor)->Unit(benchmark::kMillisecond)->MinTime(1.0)->MeasureProcessCPUTime();
BENCHMARK(BM_UnitsInSeries)->Unit(benchmark::kMillisecond)->MinTime(1.0)->MeasureProcessCPUTime();
BENCHMARK(BM_UnitsInEngine)->Unit(benchmark::kMillisecond)->MinTime(1.0)->MeasureProcessCPUTime();

// The ratios between benchmarks of this run.
void printSummary(const RtfReporter& reporter) {
  const auto get = [&reporter](const char* name) { return reporter.rtf(name); };
  const double ffmpeg = get("BM_FFmpegChain");
  if (ffmpeg <= 0) return;
  std::printf("\nCPU per second of 48 kHz stereo (rtf; 0.001 = 0.1 %% of one core):\n");
  std::printf("  %-24s %.5f\n", "ffmpeg's chain", ffmpeg);
  for (const char* name : {"BM_HumFilter7Bands", "BM_VoiceEqualizer4Bands", "BM_Compressor"}) {
    if (const double rtf = get(name); rtf > 0) std::printf("  %-24s %.5f\n", name, rtf);
  }
  for (const char* name : {"BM_UnitsInSeries", "BM_UnitsInEngine"}) {
    if (const double rtf = get(name); rtf > 0) {
      std::printf("  %-24s %.5f   %.1fx faster than ffmpeg's chain (goal 3x: %s)\n", name, rtf, ffmpeg / rtf,
                  ffmpeg / rtf >= 3 ? "met" : "missed");
    }
  }
}

}  // namespace
}  // namespace orvella::bench

int main(int argc, char** argv) {
  return orvella::bench::runWithRtfSummary(argc, argv, orvella::bench::printSummary);
}
