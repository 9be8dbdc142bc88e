// The program itself on a PipeWire session (the private one Scripts/with-pipewire starts): its
// first line names the devices it runs on, PipeWire's on the audio side.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "app/shell/ProgramTestFixture.h"
#include "platform/pipewire/PipeWireTestSupport.h"

namespace orvella {
namespace {

using testing::ProgramRun;

class ProgramOnPipeWireTest : public testing::ProgramTest {
 protected:
  void SetUp() override {
    ORVELLA_REQUIRE_PIPEWIRE();
    ProgramTest::SetUp();
    inPipeWireSession_ = true;
#if defined(ORVELLA_THREAD_SANITIZER)
    // The whole program under ThreadSanitizer: Qt's own thread pool, which is not instrumented,
    // reads as racing with itself. Its threads are not what this checks; the program's own are
    // checked by the concurrency tests. (Its sanitizer options were read when it started.)
    ::setenv("TSAN_OPTIONS", "report_bugs=0", 1);
#endif
  }
};

TEST_F(ProgramOnPipeWireTest, ItsFirstLineSaysItRunsOnTheSimulatedCameraAndPipeWiresAudioDevices) {
  const ProgramRun r = run({"--headless", "--run-seconds", "0.5"}, std::chrono::seconds(60));
  ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << describe(r.status) << "\n" << r.output;
  EXPECT_EQ(firstLine(r), "Orvella running headless; cameras: simulated (ORVELLA_SIMULATED_CAMERA=1); audio devices: PipeWire")
      << r.output;
}

}  // namespace
}  // namespace orvella
