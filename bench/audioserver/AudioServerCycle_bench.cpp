// The host's I/O cycle cost per 512-frame cycle, with the real driver: one client playing into
// the feeder and one recording the microphone, the devices' cycles run by the deterministic loop.
// Baseline in the same run: the driver's own work for one such cycle (a WriteMix and a ReadInput
// of 512 frames called directly), so the ratio is the host's overhead around the ring.
#include <benchmark/benchmark.h>

#include <vector>

#include "mic-driver/FreshDriver.h"
#include "platform/audioserver/AudioServerHost.h"
#include "platform/audioserver/PlugInFolder.h"
#include "platform/audioserver/RuntimeSystemBackend.h"
#include "platform/runtime/DeterministicLoop.h"

namespace {

using namespace orvella;
using namespace orvella::hal;

constexpr std::uint32_t kFrames = 512;

void BM_DriverRingOnly(benchmark::State& state) {
  rt::DeterministicLoop loop;
  audioserver::RuntimeSystemBackend system;
  auto driver = testing::FreshDriver::load();
  auto& t = driver.table();
  t.StartIO(driver.ref, 5, 1);
  std::vector<float> out(2 * kFrames, 0.25f), in(2 * kFrames);
  AudioServerPlugInIOCycleInfo info{};
  double time = 0;
  for (auto _ : state) {
    info.mOutputTime.mSampleTime = time + 1536;
    info.mInputTime.mSampleTime = time;
    t.DoIOOperation(driver.ref, 5, 6, 0, kAudioServerPlugInIOOperationWriteMix, kFrames, &info, out.data(), nullptr);
    t.DoIOOperation(driver.ref, 3, 4, 0, kAudioServerPlugInIOOperationReadInput, kFrames, &info, in.data(), nullptr);
    benchmark::DoNotOptimize(in.data());
    time += kFrames;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DriverRingOnly);

void BM_HostCycle(benchmark::State& state) {
  rt::DeterministicLoop loop;
  audioserver::PlugInFolder folder{testing::micDriverBundle()};
  audioserver::AudioServerHost host(audioserver::AudioServerHost::Options{folder.path(), kFrames, {}});
  host.loadDrivers();
  const auto mic = host.translateDeviceUID("OrvellaMicDevice_UID");
  const auto feeder = host.translateDeviceUID("OrvellaMicFeeder_UID");
  float sink = 0;
  std::uint32_t id = 0;
  host.startIO(feeder,
               [](const audioserver::DeviceIOCycle& c) {
                 for (std::uint32_t i = 0; i < 2 * c.frameCount; ++i) c.output[i] = 0.25f;
               },
               id);
  host.startIO(mic, [&sink](const audioserver::DeviceIOCycle& c) { sink += c.input[2 * c.frameCount - 1]; }, id);
  const auto period = std::chrono::nanoseconds(std::int64_t(1e9 * kFrames / 48000));
  loop.advance(period * 4);
  for (auto _ : state) {
    loop.advance(period);  // one cycle of each device
  }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HostCycle);

}  // namespace
