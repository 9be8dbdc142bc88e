// Capture and playback through PipeWire streams against a real session: a capture session
// records what PipeWire's player sends into a source, the engine plays into the sink its output
// unit names (not the default one), and the I/O contract holds: no callback after stopIO, also
// when a client stops itself from inside its callback, and with many threads starting and stopping
// clients while nodes come and go.
#include "platform/pipewire/PipeWireAudioStream.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "platform/audio/engine/AudioEngine.h"
#include "platform/audio/engine/AudioSourceNode.h"
#include "platform/audio/capture/CaptureSession.h"
#include "platform/pipewire/PipeWireProviderTest.h"

namespace orvella::pipewire {
namespace {

using namespace std::chrono_literals;
using testing::Process;
using testing::run;
using testing::waitFor;

class Recorder final : public AudioSampleBufferDelegate {
 public:
  void captureOutput(const AudioSampleBuffer& buffer) override {
    std::lock_guard lock(mutex_);
    const auto& left = buffer.channel(0);
    samples_.insert(samples_.end(), left.begin(), left.end());
  }
  std::vector<float> samples() const {
    std::lock_guard lock(mutex_);
    return samples_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<float> samples_;
};

using PipeWireAudioStreamTest = testing::ProviderTest;

TEST_F(PipeWireAudioStreamTest, CaptureSessionRecordsWhatAPlayerSendsIntoASource) {
  Process loopback(testing::atRealTimePriority({"pw-loopback", "--capture-props=media.class=Audio/Sink node.name=orvella-io-in",
                                                "--playback-props=media.class=Audio/Source node.name=orvella-io-source"}),
                   30s);
  const AudioObjectID source = awaitDevice("orvella-io-source");
  ASSERT_NE(source, kAudioObjectUnknown);
  ASSERT_NE(awaitDevice("orvella-io-in"), kAudioObjectUnknown);
  const auto tone = testing::writeTone("orvella-io-tone.wav", 440, 6);
  Process play({"pw-play", "--target", "orvella-io-in", "-P", "{ node.dont-reconnect=true }", tone.string()}, 10s);

  auto device = CaptureDevice::withUniqueID("orvella-io-source", hardware_);
  ASSERT_TRUE(device);
  auto input = CaptureDeviceInput::make(*device);
  ASSERT_TRUE(input);
  auto output = std::make_shared<CaptureAudioDataOutput>();
  auto recorder = std::make_shared<Recorder>();
  output->setSampleBufferDelegate(recorder, rt::DispatchQueue("test.capture"));
  CaptureSession session;
  session.beginConfiguration();
  session.addInput(input);
  session.addOutput(output);
  session.commitConfiguration();
  session.startRunning();
  ASSERT_TRUE(session.isRunning());
  EXPECT_TRUE(waitFor([&] { return runningSomewhere(source); }));
  // A second of the tone once it flows.
  ASSERT_TRUE(waitFor([&] { return testing::rms(recorder->samples()) > 0.01; }));
  const std::size_t start = recorder->samples().size();
  ASSERT_TRUE(waitFor([&] { return recorder->samples().size() >= start + 48000; }));
  session.stopRunning();
  const auto samples = recorder->samples();
  // Tenths of the second, each on its own: the player and the loopback are PipeWire's clients
  // standing in for a microphone, and on a busy machine (the more so where the loopback cannot
  // have a real-time priority) they now and then leave out a cycle or send one of silence,
  // spoiling a tenth or two around each; a capture that mangles the tone (a wrong rate, channel
  // or format) mangles every tenth.
  constexpr std::size_t kTenth = 4800;
  int clean = 0;
  std::string glitched;
  for (std::size_t t = 0; t < 10; ++t) {
    const std::vector<float> tenth(samples.begin() + static_cast<std::ptrdiff_t>(start + t * kTenth),
                                   samples.begin() + static_cast<std::ptrdiff_t>(start + (t + 1) * kTenth));
    const double frequency = testing::toneFrequency(tenth, 48000), level = testing::rms(tenth);
    if (std::fabs(frequency - 440) <= 2 && std::fabs(level - 0.2 / std::sqrt(2.0)) <= 0.02) {
      ++clean;
    } else {
      glitched += "\n  tenth " + std::to_string(t) + ": " + std::to_string(frequency) + " Hz, rms " + std::to_string(level);
    }
  }
  EXPECT_GE(clean, 6) << "the tone, at its level, in too few tenths of a second:" << glitched;
  std::filesystem::remove(tone);
}

TEST_F(PipeWireAudioStreamTest, EnginePlaysIntoTheSinkItsOutputUnitNamesNotTheDefault) {
  createSink("orvella-io-default", "Orvella Default");
  createSink("orvella-io-chosen", "Orvella Chosen");
  const AudioObjectID chosen = awaitDevice("orvella-io-chosen");
  ASSERT_NE(chosen, kAudioObjectUnknown);
  ASSERT_EQ(run({"pactl", "set-default-sink", "orvella-io-default"}).status, 0);

  AudioEngine engine(hardware_);
  const auto format = AudioFormat::standard(48000, 2);
  auto source = std::make_shared<AudioSourceNode>(
      format, [](bool&, const AudioTimeStamp& when, std::uint32_t frames, AudioBufferList* out) {
        for (std::uint32_t b = 0; b < out->numberBuffers; ++b) {
          auto* s = static_cast<float*>(out->buffers[b].data);
          for (std::uint32_t i = 0; i < frames; ++i) s[i] = 0.3f * std::sin(2 * M_PI * 660 * (when.sampleTime + i) / 48000);
        }
        return noErr;
      });
  ASSERT_TRUE(engine.attach(source));
  ASSERT_TRUE(engine.connect(source, engine.mainMixerNode(), format));
  ASSERT_EQ(engine.outputNode()->audioUnit()->setCurrentDevice(chosen), noErr);
  ASSERT_FALSE(engine.start());
  EXPECT_TRUE(waitFor([&] { return runningSomewhere(chosen); }));

  const auto path = testing::temporaryFile("io-chosen.wav");
  {
    Process record({"pw-record", "--target", "orvella-io-chosen", "-P",
                    "{ stream.capture.sink=true node.dont-reconnect=true }", path.string()},
                   2s);
    record.wait();
  }
  engine.stop();
  const auto recorded = readWav(path);
  ASSERT_TRUE(recorded);
  ASSERT_GT(recorded->frames(), 24000u);
  // The last second: the recorder may start with a little silence.
  const auto& left = recorded->channels[0];
  const std::vector<float> tail(left.end() - std::min<std::ptrdiff_t>(48000, std::ssize(left) - 4800), left.end());
  EXPECT_NEAR(testing::toneFrequency(tail, recorded->sampleRate), 660, 3);
  EXPECT_NEAR(testing::rms(tail), 0.3 / std::sqrt(2.0), 0.03);
  std::filesystem::remove(path);
}

// A render of the program that runs late (held up for 25 ms, more than two 512-frame cycles, every
// twentieth cycle) costs the program's capture nothing: the capture keeps its own cycles. What it
// records of a sawtooth a player (another application) sends through a loopback source is checked
// for breaks, beside what another application records of the same source.
// A capture thread, ours or theirs, that the machine holds up for a cycle loses that cycle, 512
// frames (its next wake-up finds the next cycle's buffer in place), and the machine does hold
// processors up: a real-time thread doing nothing else was held 10-98 ms, one processor at a time,
// 13 times in half an hour at load 10-25. So a loss of ours is the machine's only when, between
// our wake-up before the loss and the one after it, a witness on the processor our capture thread
// ran on (MachineStalls, above the data threads' priority, so that no thread of ours holds it up)
// was held for a cycle, less its own period, or our capture thread itself, at its real-time
// priority, waited that long ready to run without a processor (the kernel's own count, which
// follows the thread from processor to processor); every other loss fails, a render on the
// capture's thread (which sleeps, holding no processor) or a capture cycle of ours running two
// cycles long (running, not waiting). The recordings' storage is written once beforehand, so that
// no first touch of a page falls into a capture cycle.
TEST_F(PipeWireAudioStreamTest, ACaptureLosesNothingWhileARenderOfTheSameProgramRunsLate) {
  constexpr std::int64_t kPeriod = 4800;
  constexpr float kStep = 0.5f / kPeriod;
  auto sawtooth = [](std::int64_t n) { return float((n % kPeriod) + 1) * kStep; };  // never zero
  Process loopback(testing::atRealTimePriority({"pw-loopback", "--capture-props=media.class=Audio/Sink node.name=orvella-late-in",
                                                "--playback-props=media.class=Audio/Source node.name=orvella-late-source"}),
                   60s);
  createSink("orvella-late-sink", "Orvella Late Sink");
  auto otherHardware = AudioHardware::create();  // the player's and the other recorder's application
  auto other = PipeWireAudioHardware::connect(otherHardware);
  ASSERT_TRUE(other);
  auto deviceOf = [](AudioHardware& hw, const std::string& uid) {
    waitFor([&] { return testing::deviceWithUID(hw, uid) != kAudioObjectUnknown; });
    return hw.device(testing::deviceWithUID(hw, uid));
  };
  auto player = deviceOf(*otherHardware, "orvella-late-in");
  auto theirSource = deviceOf(*otherHardware, "orvella-late-source");
  auto ourSource = deviceOf(*hardware_, "orvella-late-source");
  auto ourSink = deviceOf(*hardware_, "orvella-late-sink");
  ASSERT_TRUE(player && theirSource && ourSource && ourSink);

  // Filled on the data threads into storage reserved beforehand; read once the I/O stopped.
  struct Recording {
    struct Call {
      std::size_t first;  // the first sample it brought
      rt::TimePoint at;   // when the capture thread ran it
      int cpu;            // where
      double waited;      // how long the capture thread had waited for a processor by then (seconds)
      bool realTime;      // whether it ran at a real-time priority
    };
    std::vector<float> samples;
    std::vector<Call> calls;
    std::atomic<bool> on{false};
    Recording() {
      samples.resize(48000 * 20);
      samples.clear();
      calls.resize(48000 * 20 / 128);
      calls.clear();
    }
    AudioDeviceIOProc proc() {
      return [this](const AudioIOCycle& cycle, const AudioBufferList* in, AudioBufferList*) {
        if (!in || !on.load() || samples.size() + cycle.frameCount > samples.capacity() || calls.size() == calls.capacity()) {
          return;
        }
        const int policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;  // as PipeWire sets it
        calls.push_back({samples.size(), cycle.hostTime, sched_getcpu(), testing::waitedForAProcessor(),
                         policy == SCHED_FIFO || policy == SCHED_RR});
        const auto* x = static_cast<const float*>(in->buffers[0].data);
        samples.insert(samples.end(), x, x + cycle.frameCount);
      };
    }
    // The calls that brought sample i - 1 and sample i.
    std::pair<Call, Call> callsAround(std::size_t i) const {
      auto after = std::upper_bound(calls.begin(), calls.end(), i, [](std::size_t s, const Call& c) { return s < c.first; }) - 1;
      auto before = std::upper_bound(calls.begin(), calls.end(), i - 1, [](std::size_t s, const Call& c) { return s < c.first; }) - 1;
      return {*before, *after};
    }
    // Whether the sawtooth goes on by one step from sample i - 1 to sample i.
    bool stepsOn(std::size_t i) const {
      const float d = samples[i] - samples[i - 1];
      return std::fabs(d - kStep) <= 1e-6f || std::fabs(d - (kStep - 0.5f)) <= 1e-6f;
    }
    // Places where the sawtooth does not go on by one step (frames were lost or repeated).
    int breaks() const {
      int n = 0;
      for (std::size_t i = 1; i < samples.size(); ++i) n += !stepsOn(i);
      return n;
    }
    // Where this recording breaks the sawtooth but `other`, a recording of the same source,
    // goes on from the same frame to the same next one: frames only this one lost or repeated.
    // The two recordings begin and end at different frames of the source (each started and
    // stopped on its own thread), so breaks are matched frame by frame, never counted against
    // each other; a break outside the other's stretch is not judged.
    std::vector<std::size_t> breaksNotIn(const Recording& other) const {
      std::vector<std::size_t> own;
      const auto& theirs = other.samples;
      if (samples.size() < 2 || theirs.size() < 2) return own;
      // Where the other recording is at this one's first frame: of the places holding the same
      // value (one a period), the one whose next 20000 frames agree most.
      const std::size_t span = std::min<std::size_t>(20000, samples.size());
      std::ptrdiff_t offset = 0;
      std::size_t bestAgree = 0;
      for (std::size_t j = 0; j < theirs.size(); ++j) {
        if (theirs[j] != samples[0]) continue;
        std::size_t agree = 0;
        for (std::size_t k = 0; k < span && j + k < theirs.size(); ++k) agree += theirs[j + k] == samples[k];
        if (agree > bestAgree) bestAgree = agree, offset = std::ptrdiff_t(j);
      }
      for (std::size_t i = 1; i < samples.size(); ++i) {
        if (stepsOn(i)) continue;
        // The frame before the break in the other recording: the nearest place holding its value
        // to where the last one matched (the sawtooth repeats only a period later).
        const std::ptrdiff_t predicted = std::ptrdiff_t(i - 1) + offset;
        std::ptrdiff_t match = -1;
        for (std::ptrdiff_t d = 0; d <= kPeriod / 2 && match < 0; ++d) {
          for (std::ptrdiff_t j : {predicted - d, predicted + d}) {
            if (j >= 0 && j + 1 < std::ssize(theirs) && theirs[std::size_t(j)] == samples[i - 1]) {
              match = j;
              break;
            }
          }
        }
        if (match < 0) continue;
        offset = match - std::ptrdiff_t(i - 1);
        if (theirs[std::size_t(match + 1)] != samples[i]) own.push_back(i);
      }
      return own;
    }
  };
  Recording ours, theirs;
  std::int64_t played = 0;
  std::atomic<int> renders{0}, lateRenders{0};
  AudioDeviceIOProcID playerID = 0, theirID = 0, ourID = 0, renderID = 0;
  ASSERT_EQ(player->startIO(
                [&](const AudioIOCycle& cycle, const AudioBufferList*, AudioBufferList* out) {
                  for (std::uint32_t b = 0; b < out->numberBuffers; ++b) {
                    auto* x = static_cast<float*>(out->buffers[b].data);
                    for (std::uint32_t i = 0; i < cycle.frameCount; ++i) x[i] = sawtooth(played + i);
                  }
                  played += cycle.frameCount;
                },
                playerID),
            noErr);
  ASSERT_EQ(theirSource->startIO(theirs.proc(), theirID), noErr);
  ASSERT_EQ(ourSource->startIO(ours.proc(), ourID), noErr);
  ASSERT_EQ(ourSink->startIO(
                [&](const AudioIOCycle&, const AudioBufferList*, AudioBufferList*) {
                  if (renders.fetch_add(1) % 20 == 19 && ours.on.load()) {
                    std::this_thread::sleep_for(25ms);
                    lateRenders.fetch_add(1);
                  }
                },
                renderID),
            noErr);
  // Once the sawtooth flows on both sides, three seconds.
  ASSERT_TRUE(waitFor([&] { return runningSomewhere(deviceWithUID("orvella-late-source")); }));
  std::this_thread::sleep_for(500ms);
  const auto origin = std::chrono::steady_clock::now();
  testing::MachineStalls machine(origin, testing::MachineStalls::kAboveDataThreads);
  ours.on = theirs.on = true;
  std::this_thread::sleep_for(3s);
  ourSink->stopIO(renderID);
  ourSource->stopIO(ourID);
  theirSource->stopIO(theirID);
  player->stopIO(playerID);
  machine.stop();

  const auto ownBreaks = ours.breaksNotIn(theirs);
  std::printf("%d late renders; breaks in the sawtooth: ours %d, the other application's %d (%zu and %zu samples); "
              "ours where theirs goes on: %zu\n",
              lateRenders.load(), ours.breaks(), theirs.breaks(), ours.samples.size(), theirs.samples.size(),
              ownBreaks.size());
  const double cycle = PipeWireAudioStream::kCycleFrames / PipeWireAudioStream::kSampleRate;
  const double least = cycle - std::chrono::duration<double>(testing::MachineStalls::kPeriod).count();
  auto secondsOf = [&](rt::TimePoint t) { return rt::secondsBetween(origin, t); };
  // The longest the other application's capture went between two of its cycles over [from, to].
  auto theirLongestGap = [&](rt::TimePoint from, rt::TimePoint to) {
    double longest = 0;
    for (std::size_t k = 1; k < theirs.calls.size(); ++k) {
      if (theirs.calls[k].at < from || theirs.calls[k - 1].at > to) continue;
      longest = std::max(longest, rt::secondsBetween(theirs.calls[k - 1].at, theirs.calls[k].at));
    }
    return longest;
  };
  std::size_t unexplained = 0, shown = 0;
  for (const std::size_t i : ownBreaks) {
    const auto [before, after] = ours.callsAround(i);
    std::optional<testing::MachineStalls::Stall> held;
    for (const int cpu : {after.cpu, before.cpu}) {
      if (!held && cpu >= 0) held = machine.within(secondsOf(before.at), secondsOf(after.at), least, cpu);
    }
    const double waited = before.waited >= 0 && after.waited >= 0 ? after.waited - before.waited : 0;
    const bool keptWaiting = machine.available() && after.realTime && waited >= least;
    unexplained += !held && !keptWaiting;
    char why[240];
    if (held) {
      std::snprintf(why, sizeof why, "the machine held processor %d %.1f ms from %.4f s", held->cpu, held->length * 1000,
                    held->at);
    } else if (keptWaiting) {
      std::snprintf(why, sizeof why, "the machine kept our capture thread, ready to run, off every processor %.1f ms",
                    waited * 1000);
    } else {
      std::snprintf(why, sizeof why,
                    "NOT the machine's: no witness held %.1f ms or more then, our capture thread waited for a processor "
                    "%.1f ms%s; the other application's capture went %.1f ms between two cycles then",
                    least * 1000, waited * 1000, after.realTime ? "" : " (not at a real-time priority)",
                    theirLongestGap(before.at, after.at) * 1000);
    }
    if (++shown > 10) continue;
    std::printf("  ours at %.4f s: %.6f then %.6f; our capture ran at %.4f s (processor %d), then at %.4f s (processor %d): %s\n",
                double(i) / 48000, double(ours.samples[i - 1]), double(ours.samples[i]), secondsOf(before.at), before.cpu,
                secondsOf(after.at), after.cpu, why);
  }
  const auto stalls = machine.stalls(least);
  std::printf("the machine held a processor %.1f ms or longer %zu times%s\n", least * 1000, stalls.size(),
              machine.available() ? "" : "; no witnesses (no real-time priority)");
  if (machine.available()) {
    EXPECT_TRUE(std::all_of(ours.calls.begin(), ours.calls.end(), [](const auto& c) { return c.realTime; }))
        << "our capture ran without a real-time priority where the machine gives one";
  }
  ASSERT_GE(lateRenders.load(), 5) << "the render ran late";
  ASSERT_GT(ours.samples.size(), 48000u * 2);
  EXPECT_EQ(unexplained, 0u) << "our capture lost what the other application's did not, and the machine did not hold it up";
}

TEST_F(PipeWireAudioStreamTest, NoCallbackFollowsStopIOAlsoWhenAClientStopsItselfInside) {
  createSink("orvella-io-contract", "Orvella Contract");
  const AudioObjectID id = awaitDevice("orvella-io-contract");
  ASSERT_NE(id, kAudioObjectUnknown);
  auto device = hardware_->device(id);

  std::atomic<int> outside{0}, inside{0};
  std::atomic<bool> stoppedInside{false};
  AudioDeviceIOProcID outsideID = 0, insideID = 0;
  ASSERT_EQ(device->startIO([&](const AudioIOCycle&, const AudioBufferList*, AudioBufferList* out) {
    ASSERT_TRUE(out);
    ++outside;
  }, outsideID), kAudioHardwareNoError);
  ASSERT_EQ(device->startIO([&](const AudioIOCycle& cycle, const AudioBufferList*, AudioBufferList*) {
    EXPECT_FALSE(stoppedInside.load()) << "called after it stopped itself";
    EXPECT_LE(cycle.frameCount, device->maximumFramesPerCycle());
    if (++inside == 5) {
      EXPECT_EQ(device->stopIO(insideID), kAudioHardwareNoError);
      stoppedInside = true;
    }
  }, insideID), kAudioHardwareNoError);
  ASSERT_TRUE(waitFor([&] { return stoppedInside.load() && outside.load() > 10; }));
  EXPECT_EQ(inside.load(), 5);

  // A third client on the same stream goes on after the stop: its cycles are the ones the stopped
  // client would have had.
  std::atomic<int> witness{0};
  AudioDeviceIOProcID witnessID = 0;
  ASSERT_EQ(device->startIO([&](const AudioIOCycle&, const AudioBufferList*, AudioBufferList*) { ++witness; }, witnessID),
            kAudioHardwareNoError);
  ASSERT_TRUE(waitFor([&] { return witness.load() > 0; }));
  ASSERT_EQ(device->stopIO(outsideID), kAudioHardwareNoError);
  const int after = outside.load(), witnessAfter = witness.load();
  EXPECT_TRUE(waitFor([&] { return witness.load() >= witnessAfter + 3; })) << "the stream went on";
  EXPECT_EQ(outside.load(), after);
  EXPECT_EQ(device->stopIO(outsideID), kAudioHardwareIllegalOperationError);
  EXPECT_EQ(device->stopIO(witnessID), kAudioHardwareNoError);
  // The stream is gone with its last client: the sink goes idle.
  EXPECT_TRUE(waitFor([&] { return !runningSomewhere(id); }));
}

// Threads start and stop capture and playback clients at once, while a sink and a source come
// and go, volumes are written and the session is synchronised. Each client is stopped right away,
// after its first callback, or stops itself inside its third: every call comes back, and no
// callback follows a stop. A minute without progress of any thread is a hang: the test stops the
// process, naming what each thread was doing.
TEST_F(PipeWireAudioStreamTest, ClientsStartAndStopOnManyThreadsWhileNodesComeAndGoWithoutAHang) {
  createSink("orvella-race-sink", "Orvella Race Sink");
  createSink("orvella-race-source", "Orvella Race Source", "Audio/Source/Virtual");
  const AudioObjectID sink = awaitDevice("orvella-race-sink");
  ASSERT_NE(sink, kAudioObjectUnknown);
  ASSERT_NE(awaitDevice("orvella-race-source"), kAudioObjectUnknown);
  // The first two stay; the others come and go.
  const std::vector<std::string> targets = {"orvella-race-sink", "orvella-race-source", "orvella-race-gone-sink",
                                            "orvella-race-gone-source"};

  struct Client {
    AudioDeviceIOProcID id = 0;
    std::atomic<int> cycles{0};
    std::atomic<bool> stopped{false};
  };
  struct Progress {
    std::atomic<const char*> doing{"not started"};
    std::atomic<int> rounds{0};
  };
  enum Ending { atOnce, afterACallback, itself };
  constexpr int kWorkers = 6;
  constexpr int kRounds = 60;  // per worker
  std::array<Progress, kWorkers + 3> progress;  // the workers, the node changer, volumes, synchronising
  std::atomic<bool> workersDone{false}, done{false};
  std::atomic<int> late{0}, refusedStarts{0}, wrongStops{0}, selfStops{0}, callbacks{0}, missedSelfStops{0};

  auto worker = [&](int index) {
    std::mt19937 random(static_cast<unsigned>(index));
    Progress& p = progress[static_cast<std::size_t>(index)];
    while (p.rounds.load() < kRounds) {
      p.doing = "finding a device";
      const std::size_t target = random() % targets.size();
      const auto device = hardware_->device(deviceWithUID(targets[target]));
      if (!device) {
        std::this_thread::sleep_for(1ms);
        continue;
      }
      auto client = std::make_shared<Client>();
      const auto ending = static_cast<Ending>(random() % 3);
      AudioDevice* raw = device.get();  // the worker holds it until its stop
      p.doing = "in startIO";
      const OSStatus started = device->startIO(
          [client, ending, raw, &late, &callbacks](const AudioIOCycle&, const AudioBufferList*, AudioBufferList*) {
            if (client->stopped.load()) ++late;
            ++callbacks;
            if (++client->cycles == 3 && ending == itself) {
              client->stopped = true;
              raw->stopIO(client->id);
            }
          },
          client->id);
      if (started != kAudioHardwareNoError) {
        ++refusedStarts;
        continue;
      }
      p.doing = "waiting for callbacks";
      const bool steady = target < 2;  // a node that comes and goes may be gone already
      const auto patience = steady ? 10s : 300ms;
      if (ending == atOnce) {
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000));
      } else if (ending == afterACallback) {
        waitFor([&] { return client->cycles.load() > 0; }, patience);
      } else if (!waitFor([&] { return client->stopped.load(); }, patience) && steady) {
        ++missedSelfStops;
      }
      p.doing = "in stopIO";
      const OSStatus stopped = device->stopIO(client->id);
      // A client that stopped itself may already be gone.
      if (stopped != kAudioHardwareNoError && !(stopped == kAudioHardwareIllegalOperationError && client->stopped.load())) {
        ++wrongStops;
      }
      if (client->stopped.exchange(true)) ++selfStops;
      ++p.rounds;
    }
    p.doing = "finished";
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < kWorkers; ++i) threads.emplace_back(worker, i);
  threads.emplace_back([&] {  // a sink and a source come and go while the workers work
    Progress& p = progress[kWorkers];
    while (!workersDone.load()) {
      p.doing = "making nodes";
      createSink("orvella-race-gone-sink", "Orvella Race Gone Sink");
      createSink("orvella-race-gone-source", "Orvella Race Gone Source", "Audio/Source/Virtual");
      std::this_thread::sleep_for(200ms);
      p.doing = "removing nodes";
      run({"pw-cli", "destroy", "orvella-race-gone-sink"});
      run({"pw-cli", "destroy", "orvella-race-gone-source"});
      forgetNode("orvella-race-gone-sink");
      forgetNode("orvella-race-gone-source");
      std::this_thread::sleep_for(50ms);
      ++p.rounds;
    }
    p.doing = "finished";
  });
  threads.emplace_back([&] {  // volumes go to the node through the loop thread
    Progress& p = progress[kWorkers + 1];
    for (int i = 0; !done.load(); ++i) {
      p.doing = "setting a volume";
      hardware_->setPropertyData(sink, {kAudioDevicePropertyVolumeScalar, kAudioObjectPropertyScopeOutput, 0},
                                 AudioPropertyValue(i % 2 ? 0.5f : 0.8f));
      ++p.rounds;
      std::this_thread::sleep_for(2ms);
    }
    p.doing = "finished";
  });
  threads.emplace_back([&] {
    Progress& p = progress[kWorkers + 2];
    while (!done.load()) {
      p.doing = "synchronising";
      provider_->synchronize();
      ++p.rounds;
    }
    p.doing = "finished";
  });

  // Wait for the workers, then the node changer, as long as some thread makes progress.
  auto finished = [&] {
    for (int i = 0; i <= kWorkers; ++i) {
      if (std::string(progress[static_cast<std::size_t>(i)].doing.load()) != "finished") {
        if (i == kWorkers) workersDone = true;
        return false;
      }
    }
    return true;
  };
  auto total = [&] {
    int sum = 0;
    for (const auto& p : progress) sum += p.rounds.load();
    return sum;
  };
  for (int last = -1; !finished();) {
    const int now = total();
    if (now == last) {
      std::string report;
      for (std::size_t i = 0; i < progress.size(); ++i) {
        report += "\n  thread " + std::to_string(i) + ": " + progress[i].doing.load() + " after " +
                  std::to_string(progress[i].rounds.load()) + " rounds";
      }
      std::fprintf(stderr, "hang: no thread made progress for a minute:%s\n", report.c_str());
      std::fflush(stderr);
      std::_Exit(2);  // the hung threads cannot be joined
    }
    last = now;
    waitFor(finished, 60s);
  }
  done = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(late.load(), 0) << "callbacks after their client stopped";
  EXPECT_EQ(refusedStarts.load(), 0);
  EXPECT_EQ(wrongStops.load(), 0);
  EXPECT_EQ(missedSelfStops.load(), 0) << "clients of a steady node that never had three callbacks";
  EXPECT_GT(selfStops.load(), 0);
  // Streams went with their last client: nothing of ours keeps the sink running.
  EXPECT_TRUE(waitFor([&] { return !runningSomewhere(sink); }));
  std::printf("%d clients, %d callbacks, %d clients stopped themselves\n", kWorkers * kRounds, callbacks.load(),
              selfStops.load());
}

}  // namespace
}  // namespace orvella::pipewire
