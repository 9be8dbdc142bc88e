#include "app/audio/AudioRingBuffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace orvella {
namespace {

// A list over caller-owned channel arrays.
struct Channels {
  explicit Channels(std::size_t count, std::size_t frames, float fill = -1.0f)
      : data(count, std::vector<float>(frames, fill)) {
    list.numberBuffers = static_cast<std::uint32_t>(count);
    for (std::size_t i = 0; i < count; ++i) {
      list.buffers[i] = AudioBuffer{1, static_cast<std::uint32_t>(frames * 4), data[i].data()};
    }
  }
  std::vector<std::vector<float>> data;
  AudioBufferList list;
};

// Frames numbered from `start`: channel c holds start + i + 100000 * c.
Channels ramp(std::size_t count, std::size_t frames, float start) {
  Channels ch(count, frames);
  for (std::size_t c = 0; c < count; ++c)
    for (std::size_t i = 0; i < frames; ++i) ch.data[c][i] = start + static_cast<float>(i) + 100000.0f * c;
  return ch;
}

TEST(AudioRingBuffer, NeverConfiguredIgnoresWritesAndReadsSilence) {
  AudioRingBuffer ring;
  auto in = ramp(2, 256, 1);
  ring.write(&in.list, 256);
  EXPECT_EQ(ring.writeIndex(), 0);
  Channels out(2, 512);
  ring.read(&out.list, 512);
  for (auto& c : out.data) EXPECT_EQ(c, std::vector<float>(512, 0.0f));
  EXPECT_EQ(ring.readIndex(), 0);
}

TEST(AudioRingBuffer, FewerThanTwoChannelsGiveOneChannelCopiedToEveryReader) {
  for (int requested : {0, 1}) {
    AudioRingBuffer ring;
    ring.configure(requested, 1024, 2048);
    EXPECT_EQ(ring.channels(), 1);
    auto in = ramp(2, 8, 1);
    ring.write(&in.list, 8);
    Channels out(2, 8);
    ring.read(&out.list, 8);
    EXPECT_EQ(out.data[0], in.data[0]);
    EXPECT_EQ(out.data[1], in.data[0]);
  }
}

TEST(AudioRingBuffer, ALaggingReaderSkipsToHalfTheMaximumLagThenStarves) {
  AudioRingBuffer ring;
  ring.configure(2, 16384, 2048);
  auto in = ramp(2, 3000, 0);
  ring.write(&in.list, 3000);

  Channels out(2, 512);
  ring.read(&out.list, 512);
  EXPECT_EQ(ring.readIndex(), 3000 - 1024 + 512);
  EXPECT_EQ(out.data[0][0], 3000 - 1024);
  EXPECT_EQ(out.data[1][511], 3000 - 1024 + 511 + 100000);

  ring.read(&out.list, 512);
  EXPECT_EQ(out.data[0][0], 3000 - 512);
  EXPECT_EQ(out.data[0][511], 2999);

  ring.read(&out.list, 512);
  EXPECT_EQ(out.data[0], std::vector<float>(512, 0.0f));
  EXPECT_EQ(ring.readIndex(), ring.writeIndex());
}

// The maximum lag is the largest backlog a read keeps whole; one frame more and it skips to half
// of it.
TEST(AudioRingBuffer, ABacklogOfExactlyTheMaximumLagIsKept) {
  struct Case {
    const char* name;
    std::int64_t written;
    float firstRead;  // the first frame the read hands out
  };
  for (const Case c : {Case{"below the maximum lag", 2000, 0}, Case{"exactly the maximum lag", 2048, 0},
                       Case{"one frame beyond it", 2049, 2049 - 1024}}) {
    SCOPED_TRACE(c.name);
    AudioRingBuffer ring;
    ring.configure(2, 16384, 2048);
    auto in = ramp(2, std::size_t(c.written), 0);
    ring.write(&in.list, c.written);
    Channels out(2, 512);
    ring.read(&out.list, 512);
    EXPECT_EQ(out.data[0][0], c.firstRead);
    EXPECT_EQ(out.data[1][511], c.firstRead + 511 + 100000);
    EXPECT_EQ(ring.readIndex(), std::int64_t(c.firstRead) + 512);
  }
}

// A read the backlog cannot fill hands out silence throughout (never a scrap of sound cut off by
// silence) and takes nothing; a read it can fill takes its frames.
TEST(AudioRingBuffer, AReadTheBacklogCannotFillIsSilentThroughout) {
  struct Case {
    const char* name;
    std::int64_t written;
    bool filled;
  };
  for (const Case c : {Case{"nothing written", 0, false}, Case{"300 of 512 frames", 300, false},
                       Case{"one frame short", 511, false}, Case{"exactly enough", 512, true}}) {
    SCOPED_TRACE(c.name);
    AudioRingBuffer ring;
    ring.configure(2, 16384, 2048);
    auto in = ramp(2, std::size_t(c.written), 1);
    ring.write(&in.list, c.written);
    Channels out(2, 512);
    ring.read(&out.list, 512);
    std::vector<float> left(512, 0.0f), right(512, 0.0f);
    for (std::size_t i = 0; c.filled && i < 512; ++i) {
      left[i] = float(i + 1);
      right[i] = float(i + 1) + 100000;
    }
    EXPECT_EQ(out.data[0], left);
    EXPECT_EQ(out.data[1], right);
    EXPECT_EQ(ring.readIndex(), c.filled ? 512 : 0);
    EXPECT_EQ(ring.underruns(), c.filled ? 0 : 1);
  }
}

TEST(AudioRingBuffer, AWriteLongerThanTheRingKeepsItsLastCapacityFrames) {
  AudioRingBuffer ring;
  ring.configure(2, 16384, 2048);
  auto in = ramp(2, 20000, 0);
  ring.write(&in.list, 20000);
  EXPECT_EQ(ring.writeIndex(), 20000);
  EXPECT_EQ(ring.readIndex(), 3616);
  Channels out(2, 4);
  ring.read(&out.list, 4);
  EXPECT_EQ(ring.readIndex(), 18976 + 4);
  EXPECT_EQ(out.data[0][0], 18976);
}

TEST(AudioRingBuffer, AReadOfZeroFramesOnlySkipsAhead) {
  AudioRingBuffer ring;
  ring.configure(2, 16384, 2048);
  auto in = ramp(2, 100, 0);
  ring.write(&in.list, 100);
  ring.read(nullptr, 0);
  EXPECT_EQ(ring.readIndex(), 0);
  auto more = ramp(2, 3000, 100);
  ring.write(&more.list, 3000);
  ring.read(nullptr, 0);
  EXPECT_EQ(ring.readIndex(), 3100 - 1024);
}

TEST(AudioRingBuffer, AMonoListFillsEveryChannel) {
  AudioRingBuffer ring;
  ring.configure(2, 1024, 2048);
  auto in = ramp(1, 16, 5);
  ring.write(&in.list, 16);
  Channels out(2, 16);
  ring.read(&out.list, 16);
  EXPECT_EQ(out.data[0], in.data[0]);
  EXPECT_EQ(out.data[1], in.data[0]);
}

TEST(AudioRingBuffer, AShortBufferLeavesSilenceNotStaleSamplesForItsMissingTail) {
  AudioRingBuffer ring;
  ring.configure(2, 64, 2048);
  // First lap: fill every slot with a value that must not reappear.
  Channels stale(2, 64, 7.0f);
  ring.write(&stale.list, 64);
  Channels drain(2, 64);
  ring.read(&drain.list, 64);

  auto in = ramp(2, 32, 1);
  in.list.buffers[0].dataByteSize = 10 * 4;  // channel 0 holds only 10 of the 32 frames
  in.list.buffers[1].data = nullptr;          // channel 1 holds none
  ring.write(&in.list, 32);
  EXPECT_EQ(ring.writeIndex(), 96);

  Channels out(2, 32);
  ring.read(&out.list, 32);
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(out.data[0][i], i < 10 ? static_cast<float>(i + 1) : 0.0f) << i;
    EXPECT_EQ(out.data[1][i], 0.0f) << i;
  }
}

TEST(AudioRingBuffer, PCMBufferWritesUseTheirFrameLength) {
  AudioRingBuffer ring;
  ring.configure(2, 32768, 12000);
  AudioPCMBuffer pcm(AudioFormat::standard(48000, 2), 2048);
  pcm.setFrameLength(100);
  std::iota(pcm.floatChannelData()[0], pcm.floatChannelData()[0] + 2048, 0.0f);
  std::fill(pcm.floatChannelData()[1], pcm.floatChannelData()[1] + 2048, -1.0f);
  ring.write(pcm);
  EXPECT_EQ(ring.writeIndex(), 100);
  Channels out(2, 100);
  ring.read(&out.list, 100);
  EXPECT_EQ(out.data[0][99], 99.0f);
  EXPECT_EQ(out.data[1][0], -1.0f);

  AudioPCMBuffer ints(AudioFormat{48000, 2, false, AudioCommonFormat::int16}, 64);
  ints.setFrameLength(64);
  ring.write(ints);  // not float: ignored
  EXPECT_EQ(ring.writeIndex(), 100);
}

// A writer and a reader taking turns one quantum at a time, as a capture device and a render
// thread do, with one glitch in between: within a second of the glitch the reader is back to the
// backlog it had before each read (half the maximum lag: the delay returns to its steady value
// instead of staying where the glitch left it; a writer that skipped a single quantum only leaves
// a smaller delay, which the next underrun would set right), and it never hands out a frame
// twice or out of order.
TEST(AudioRingBuffer, AfterAnUnderrunOrAnOverrunTheBacklogReturnsToItsSteadyValue) {
  struct Glitch {
    const char* name;
    int writerSkips;    // quanta the writer misses (the reader then runs dry)
    int readerSkips;    // quanta the reader misses (the backlog grows)
    std::int64_t underruns, overruns;
    std::int64_t backlogAfter;
  };
  constexpr std::int64_t kQuantum = 1024;
  constexpr std::int64_t kSteady = 2048;  // half of max(2048, 4 quanta)
  for (const Glitch g : {Glitch{"the writer misses one quantum", 1, 0, 0, 0, kSteady - kQuantum},
                         Glitch{"the writer misses five quanta", 5, 0, 1, 0, kSteady},
                         Glitch{"the reader misses two quanta", 0, 2, 0, 1, kSteady},
                         Glitch{"the reader misses a whole second", 0, 47, 0, 1, kSteady}}) {
    SCOPED_TRACE(g.name);
    AudioRingBuffer ring;
    ring.configure(2, 16384, 2048);
    float next = 1, lastRead = 0;
    std::vector<std::int64_t> backlogs;
    auto write = [&] {
      Channels block = ramp(2, kQuantum, next);
      next += kQuantum;
      ring.write(&block.list, kQuantum);
    };
    auto read = [&] {
      backlogs.push_back(ring.writeIndex() - ring.readIndex());
      Channels out(2, kQuantum);
      ring.read(&out.list, kQuantum);
      for (float v : out.data[0]) {
        if (v == 0.0f) continue;
        ASSERT_GT(v, lastRead) << "a frame came twice or out of order";
        lastRead = v;
      }
    };
    auto steadyAfter = [&](std::size_t from, std::int64_t steady) {
      for (std::size_t i = from; i < backlogs.size(); ++i) {
        if (backlogs[i] != steady) return false;
      }
      return true;
    };
    // Start-up: the render starts before the capture's first block, waits for its backlog, then
    // stays at it.
    read();
    for (int q = 0; q < 10; ++q) write(), read();
    ASSERT_TRUE(steadyAfter(5, kSteady));
    const std::int64_t underrunsBefore = ring.underruns(), overrunsBefore = ring.overruns();
    for (int q = 0; q < g.writerSkips; ++q) read();
    for (int q = 0; q < g.readerSkips; ++q) write();
    const std::size_t glitchEnd = backlogs.size();
    constexpr int kSecond = 47;  // quanta
    for (int q = 0; q < kSecond + 10; ++q) write(), read();
    EXPECT_TRUE(steadyAfter(glitchEnd + kSecond, g.backlogAfter)) << "backlog after the glitch: " << backlogs.back();
    EXPECT_EQ(ring.underruns() - underrunsBefore, g.underruns);
    EXPECT_EQ(ring.overruns() - overrunsBefore, g.overruns);
  }
}

}  // namespace
}  // namespace orvella
