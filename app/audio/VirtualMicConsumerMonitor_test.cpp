// The consumer poll on the virtual clock, against the real driver loaded by the host: a reader of
// "Orvella Mic" makes it active at the next tick, and it stays active for 20 s after the last tick
// that saw the reader.
#include "app/audio/VirtualMicConsumerMonitor.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/audio/VirtualMicHostFixture.h"

namespace orvella {
namespace {

class VirtualMicConsumerMonitorTest : public ::testing::Test {
 protected:
  struct Change {
    double at;  // seconds since the start
    bool active;
    std::string line;
  };

  // Ticks every 0.7 s (as the manager's timer does) for `seconds`, recording the changes.
  void tickFor(double seconds) {
    for (double until = clock_ + seconds; clock_ + 0.7 <= until + 1e-9;) {
      loop_.advanceSeconds(0.7);
      clock_ += 0.7;
      auto outcome = monitor_.poll(microphone_, active_);
      if (!outcome.changed) {
        EXPECT_FALSE(outcome.logLine);
        continue;
      }
      active_ = outcome.active;
      changes_.push_back({clock_, active_, outcome.logLine.value_or("")});
    }
  }

  rt::DeterministicLoop loop_;
  std::shared_ptr<AudioHardware> hardware_ = AudioHardware::create();
  VirtualMicHost host_{loop_, hardware_};
  VirtualMicConsumerMonitor monitor_{hardware_};
  std::optional<AudioObjectID> microphone_ = host_.microphone();
  bool active_ = false;
  double clock_ = 0;
  std::vector<Change> changes_;
};

TEST_F(VirtualMicConsumerMonitorTest, AReaderStartsItAndTheKeepAliveEndsIt20sAfterTheLastTickThatSawIt) {
  ASSERT_NE(*microphone_, 0u);
  tickFor(2.1);
  EXPECT_TRUE(changes_.empty()) << "nobody reads at start, and there is no keep-alive yet";

  host_.startReading();
  loop_.advanceSeconds(0.1);
  tickFor(0.7);
  ASSERT_EQ(changes_.size(), 1u);
  EXPECT_TRUE(changes_[0].active);
  EXPECT_EQ(changes_[0].line, "virtual mic consumers: active");

  tickFor(7.0);
  const double lastSeen = clock_;
  host_.stopReading();
  tickFor(19.6);
  EXPECT_EQ(changes_.size(), 1u) << "still within the keep-alive at " << clock_ - lastSeen << " s";
  tickFor(0.7);
  ASSERT_EQ(changes_.size(), 2u);
  EXPECT_FALSE(changes_[1].active);
  EXPECT_EQ(changes_[1].line, "virtual mic consumers: idle");
  EXPECT_NEAR(changes_[1].at - lastSeen, 20.3, 1e-6) << "the first tick at least 20 s after the last sighting";
}

TEST_F(VirtualMicConsumerMonitorTest, TheEnginesOwnPlayingIntoTheFeederIsNoReader) {
  auto feeder = hardware_->device(host_.feeder());
  ASSERT_NE(feeder, nullptr);
  AudioDeviceIOProcID id = 0;
  ASSERT_EQ(feeder->startIO([](const AudioIOCycle&, const AudioBufferList*, AudioBufferList*) {}, id), 0);
  tickFor(3.5);
  feeder->stopIO(id);
  EXPECT_TRUE(changes_.empty());
}

TEST_F(VirtualMicConsumerMonitorTest, AReaderBetweenTwoTicksIsNotSeen) {
  loop_.advanceSeconds(0.2);
  clock_ += 0.2;
  host_.startReading();
  loop_.advanceSeconds(0.3);
  clock_ += 0.3;
  host_.stopReading();
  tickFor(2.1);
  EXPECT_TRUE(changes_.empty());
}

TEST_F(VirtualMicConsumerMonitorTest, AnUnreadableFlagCountsAsInUseAndRenewsTheKeepAlive) {
  microphone_ = 4242424;  // no such device: the read fails
  tickFor(0.7);
  ASSERT_EQ(changes_.size(), 1u);
  EXPECT_TRUE(changes_[0].active);
  tickFor(30);
  EXPECT_EQ(changes_.size(), 1u);
}

TEST_F(VirtualMicConsumerMonitorTest, WithoutTheMicrophoneItEndsAtOnceWithoutALine) {
  host_.startReading();
  tickFor(1.4);
  ASSERT_EQ(changes_.size(), 1u);
  microphone_.reset();  // sending switched off, driver gone or device not found
  tickFor(0.7);
  ASSERT_EQ(changes_.size(), 2u);
  EXPECT_FALSE(changes_[1].active);
  EXPECT_EQ(changes_[1].line, "");
  tickFor(1.4);
  EXPECT_EQ(changes_.size(), 2u) << "already idle: nothing more";
}

}  // namespace
}  // namespace orvella
