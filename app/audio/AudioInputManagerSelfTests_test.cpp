// "--audio-selftest" in the audio manager: the hum-filter lines, and the loopback test through the
// real driver loaded by the audio-server host, which holds the manager's engine off meanwhile.
#include <gtest/gtest.h>

#include "app/audio/AudioInputManagerTestFixture.h"
#include "app/audio/VirtualMicHostFixture.h"

namespace orvella {
namespace {

// Launch arguments are set before launch(), then the panel is opened so the manager's engine
// exists before the tests are due.
class AudioManagerSelfTestsTest : public AudioManagerTest {
 protected:
  void launchWithSelfTests() {
    LaunchArguments::set(std::vector<std::string>{"Orvella", "--audio-selftest"});
    addMic("Mic");
    addSpeakers();
    launch();
    openPanel();
  }
};

// Times count from launch: five hum lines by 1.5 s, the engine gone once the loopback starts at 3
// s, and back only after its 10 s hold ends at 13 s.
TEST_F(AudioManagerSelfTestsTest, BothPassWithTheDriverLoaded) {
  VirtualMicHost host(loop, hw);
  launchWithSelfTests();
  loop.advanceSeconds(1.5);
  ASSERT_EQ(logLinesStartingWith("humtest ").size(), 5u);
  for (const auto& line : logLinesStartingWith("humtest ")) EXPECT_NE(line.find(": peak=0.2"), std::string::npos) << line;
  ASSERT_NE(processEngine(), nullptr);

  loop.advanceSeconds(2);  // 3.5 s
  EXPECT_EQ(processEngine(), nullptr) << "the test holds the manager's engine off";
  loop.advanceSeconds(7);  // 10.5 s: both results are in
  const auto results = logLinesStartingWith("selftest RESULT");
  ASSERT_EQ(results.size(), 2u);
  for (const auto& line : results) EXPECT_NE(line.find(" peak=0.25"), std::string::npos) << line;
  EXPECT_EQ(logLinesStartingWith("selftest: starting against virtual mic device "),
            std::vector<std::string>{"selftest: starting against virtual mic device " + std::to_string(host.feeder())});
  EXPECT_EQ(processEngine(), nullptr);
  loop.advanceSeconds(3);  // 13.5 s: released, the manager's own engine is back
  EXPECT_NE(processEngine(), nullptr);
}

// With no microphone device the loopback logs its skip line before stopEngine is reached, so the
// rebuild count stays unchanged.
TEST_F(AudioManagerSelfTestsTest, WithoutTheDriverTheLoopbackIsSkippedAndTheEngineLeftAlone) {
  VirtualMicHost host(loop, hw, /*installed=*/false);
  launchWithSelfTests();
  const auto rebuilds = logLinesStartingWith("rebuildEngine: ").size();
  loop.advanceSeconds(15);
  EXPECT_EQ(logLinesStartingWith("humtest ").size(), 5u);
  EXPECT_EQ(logLinesStartingWith("selftest"), std::vector<std::string>{"selftest: virtual mic not installed, skipping"});
  EXPECT_NE(processEngine(), nullptr);
  EXPECT_EQ(logLinesStartingWith("rebuildEngine: ").size(), rebuilds) << "neither stopped nor rebuilt";
}

// Only the exact argument counts; the "=1" form schedules nothing.
TEST_F(AudioManagerTest, WithoutTheArgumentNoSelfTestRuns) {
  LaunchArguments::set(std::vector<std::string>{"Orvella", "--audio-selftest=1"});
  addMic("Mic");
  launch();
  loop.advanceSeconds(5);
  EXPECT_TRUE(logLinesStartingWith("humtest").empty());
  EXPECT_TRUE(logLinesStartingWith("selftest").empty());
}

}  // namespace
}  // namespace orvella
