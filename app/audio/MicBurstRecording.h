#pragma once
// What the measurements of "Orvella Mic" against the raw microphone share (the load test and the
// audio path's benchmarks): the microphone's signal, a quiet 220 Hz tone that never holds an exact
// zero for long with a loud 2 kHz burst every 250 ms whose arrival times delays are measured from;
// busy processes that load the cores; and a recording as a recorder received it, with its runs of
// exact zeros (gaps) and its bursts. Tests and benchmarks only.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace orvella::testing {

constexpr double kBurstRate = 48000;
constexpr std::int64_t kBurstEvery = 12000;  // 250 ms
constexpr std::int64_t kBurstLength = 96;
constexpr float kBurstThreshold = 0.15f;
constexpr std::size_t kShortestGap = 32;  // exact zeros in a row that count as a dropout

inline float burstSignalAt(std::int64_t n) {
  const double t = double(n) / kBurstRate;
  float x = 0.02f * float(std::sin(2 * M_PI * 220 * t)) + 0.01f;
  if (n % kBurstEvery < kBurstLength) x += 0.6f * float(std::sin(2 * M_PI * 2000 * t));
  return x;
}

// Busy processes at normal priority; killed (by their pids) when this goes away, and each ends by
// itself after `lifetimeSeconds` should its owner die first. They inherit the owner's CPU affinity.
class BusyLoad {
 public:
  BusyLoad(unsigned count, unsigned lifetimeSeconds) {
    for (unsigned i = 0; i < count; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        alarm(lifetimeSeconds);
        volatile std::uint64_t spin = 0;
        for (;;) spin = spin + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyLoad() {
    for (pid_t pid : pids_) kill(pid, SIGKILL);
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  BusyLoad(const BusyLoad&) = delete;
  BusyLoad& operator=(const BusyLoad&) = delete;
  std::size_t size() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
};

// Runs of at least kShortestGap exact zeros between the first and the last sample that is not
// zero; each as (first sample, length).
inline std::vector<std::pair<std::size_t, std::size_t>> zeroRuns(const std::vector<float>& x) {
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  std::size_t first = 0, last = x.size();
  while (first < x.size() && x[first] == 0.0f) ++first;
  while (last > first && x[last - 1] == 0.0f) --last;
  for (std::size_t i = first; i < last;) {
    if (x[i] != 0.0f) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < last && x[j] == 0.0f) ++j;
    if (j - i >= kShortestGap) runs.emplace_back(i, j - i);
    i = j;
  }
  return runs;
}

// The first sample of each burst: loud after at least half a burst period of quiet.
inline std::vector<std::size_t> burstOnsets(const std::vector<float>& x) {
  std::vector<std::size_t> found;
  std::int64_t lastLoud = -kBurstEvery;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (std::fabs(x[i]) < kBurstThreshold) continue;
    if (std::int64_t(i) - lastLoud > kBurstEvery / 2) found.push_back(i);
    lastLoud = std::int64_t(i);
  }
  return found;
}

// One stream a recorder receives: its samples and when each cycle arrived. Filled on the
// recorder's data thread into storage reserved beforehand (what does not fit is dropped); read
// once its I/O has stopped.
struct Track {
  struct Cycle {
    std::size_t first;  // the cycle's first sample
    double at;          // seconds since the recording's origin
  };
  std::vector<float> samples;
  std::vector<Cycle> cycles;

  void reserve(double seconds) {
    samples.reserve(std::size_t(seconds * kBurstRate));
    cycles.reserve(std::size_t(seconds * kBurstRate / 64));
  }
  void receive(const float* x, std::uint32_t frames, double at) {
    if (samples.size() + frames > samples.capacity() || cycles.size() == cycles.capacity()) return;
    cycles.push_back({samples.size(), at});
    samples.insert(samples.end(), x, x + frames);
  }
  // The median cycle's frames.
  std::size_t typicalCycle() const {
    std::vector<std::size_t> lengths;
    for (std::size_t i = 1; i < cycles.size(); ++i) lengths.push_back(cycles[i].first - cycles[i - 1].first);
    if (lengths.empty()) return 0;
    std::nth_element(lengths.begin(), lengths.begin() + std::ptrdiff_t(lengths.size() / 2), lengths.end());
    return lengths[lengths.size() / 2];
  }
  // When sample n arrived: its cycle's arrival plus its place in the cycle.
  double timeOf(std::size_t n) const {
    auto it = std::upper_bound(cycles.begin(), cycles.end(), n, [](std::size_t v, const Cycle& c) { return v < c.first; });
    if (it == cycles.begin()) return cycles.empty() ? 0 : cycles.front().at;
    --it;
    return it->at + double(n - it->first) / kBurstRate;
  }
  // Whether the stream was disturbed anywhere in [from, to]: a gap, or a cycle that came more than
  // two cycles after the one before (whatever reached the recorder late).
  bool disturbed(double from, double to, const std::vector<std::pair<std::size_t, std::size_t>>& gaps) const {
    for (const auto& [at, length] : gaps) {
      if (timeOf(at) <= to && timeOf(at + length) >= from) return true;
    }
    for (std::size_t i = 1; i < cycles.size(); ++i) {
      const double expected = double(cycles[i].first - cycles[i - 1].first) / kBurstRate;
      if (cycles[i].at - cycles[i - 1].at > 2 * expected + 0.002 && cycles[i - 1].at <= to && cycles[i].at >= from) {
        return true;
      }
    }
    return false;
  }
};

}  // namespace orvella::testing
