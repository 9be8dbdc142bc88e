// What a settings change costs the thread that makes it (the main thread, for a slider): the store
// writing the whole file through on every set (how it used to work: set, then flush) against the
// store as the program uses it (the set in memory, the file written later on a utility queue).
// Both run in the same process on the same file system; the summary gives their ratios.
//
//   settings_write_bench [--benchmark_filter=...]
// The file lives in $ORVELLA_BENCH_DIR, else the system's temporary folder.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include <unistd.h>

#include "platform/defaults/DefaultsStore.h"

namespace {
namespace fs = std::filesystem;
using orvella::Bytes;
using orvella::FileDefaults;
using Clock = std::chrono::steady_clock;

enum Mode { writeThrough, deferred };

std::atomic<int> gFileWrites{0};

orvella::files::WriteCalls countingCalls() {
  auto calls = orvella::files::WriteCalls::system();
  calls.rename = [](const char* from, const char* to) {
    ++gFileWrites;
    return ::rename(from, to);
  };
  return calls;
}

fs::path benchFile() {
  const char* dir = std::getenv("ORVELLA_BENCH_DIR");
  const fs::path folder = fs::path(dir && *dir ? dir : fs::temp_directory_path().string()) /
                          ("orvella-settings-bench-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  return folder / "defaults.json";
}

// A store holding what the program keeps: some twenty keys, the equaliser and noise JSON as data.
void fill(FileDefaults& store) {
  for (int i = 0; i < 16; ++i) store.setString("section-expanded-" + std::to_string(i), std::string(40, 'v'));
  store.setData("videoAdjustments", Bytes(420, '0'));
  store.flush();
}

// One persisted audio-chain change: the audio manager's four sets per slider move.
void persistChain(FileDefaults& store, Mode mode, int move) {
  auto set = [&](auto&& apply) {
    apply();
    if (mode == writeThrough) store.flush();
  };
  set([&] { store.setData("eqSettings", Bytes(60, static_cast<std::uint8_t>(move))); });
  set([&] { store.setData("noiseSettings", Bytes(150, static_cast<std::uint8_t>(move))); });
  set([&] { store.setBool("compressorEnabled", move % 2 == 1); });
  set([&] { store.setDouble("makeupGainDB", move * 0.1); });
}

void BM_OneSet(benchmark::State& state, Mode mode) {
  const fs::path file = benchFile();
  {
    FileDefaults store(file);
    fill(store);
    int n = 0;
    for (auto _ : state) {
      store.setDouble("makeupGainDB", ++n * 0.01);
      if (mode == writeThrough) store.flush();
    }
  }
  fs::remove_all(file.parent_path());
}
BENCHMARK_CAPTURE(BM_OneSet, writeThrough, writeThrough)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_OneSet, deferred, deferred)->Unit(benchmark::kMicrosecond);

// One second of dragging a slider at 60 moves a second. The manual time is the time the calling
// thread spent inside the sets; the counters give the mean and worst move and the file writes.
void BM_SliderDrag(benchmark::State& state, Mode mode) {
  const fs::path file = benchFile();
  {
    FileDefaults store(file, countingCalls());
    fill(store);
    double worstMs = 0, totalMs = 0;
    int moves = 0;
    gFileWrites = 0;
    for (auto _ : state) {
      const auto start = Clock::now();
      double spent = 0;
      for (int move = 0; move < 60; ++move) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(16667 * move));
        const auto a = Clock::now();
        persistChain(store, mode, move);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - a).count();
        worstMs = std::max(worstMs, ms);
        spent += ms;
        ++moves;
      }
      totalMs += spent;
      state.SetIterationTime(spent / 1000);
    }
    store.flush();
    state.counters["move_ms_mean"] = totalMs / moves;
    state.counters["move_ms_worst"] = worstMs;
    state.counters["set_ms_mean"] = totalMs / moves / 4;
    state.counters["file_writes_per_s"] = static_cast<double>(gFileWrites) / static_cast<double>(state.iterations());
  }
  fs::remove_all(file.parent_path());
}
BENCHMARK_CAPTURE(BM_SliderDrag, writeThrough, writeThrough)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SliderDrag, deferred, deferred)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// Keeps each benchmark's real time per iteration (in ms) for the summary.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
      ms_[run.benchmark_name()] = seconds * 1000;
    }
  }
  double ms(const std::string& name) const {
    auto it = ms_.find(name);
    return it == ms_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> ms_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double oneOld = reporter.ms("BM_OneSet/writeThrough"), oneNew = reporter.ms("BM_OneSet/deferred");
  if (oneOld > 0 && oneNew > 0) {
    std::printf("one set on the calling thread: %.4f ms deferred, %.4f ms writing through: %.0fx less (goal: under 0.1 ms)\n",
                oneNew, oneOld, oneOld / oneNew);
  }
  const double dragOld = reporter.ms("BM_SliderDrag/writeThrough/iterations:3/manual_time");
  const double dragNew = reporter.ms("BM_SliderDrag/deferred/iterations:3/manual_time");
  if (dragOld > 0 && dragNew > 0) {
    std::printf("a second of slider drag (240 sets) on the calling thread: %.3f ms deferred, %.3f ms writing through: %.0fx less\n",
                dragNew, dragOld, dragOld / dragNew);
  }
  benchmark::Shutdown();
  return 0;
}
