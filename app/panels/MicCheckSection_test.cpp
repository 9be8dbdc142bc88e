#include "app/panels/MicCheckSection.h"

#include <QPushButton>
#include <QToolButton>

#include <vector>

#include "app/audio/MicCheck.h"
#include "app/panels/ControlSection.h"
#include "app/panels/PanelTestFixture.h"
#include "app/panels/SegmentedPicker.h"
#include "app/panels/SmoothProgressBar.h"

namespace orvella {
namespace {

class MicCheckSectionTest : public PanelTest {
 protected:
  void SetUp() override {
    PanelTest::SetUp();
    launchWithMicrophone();
    section_ = std::make_unique<MicCheckSection>(check());
    section_->show();
  }
  void TearDown() override {
    section_.reset();
    PanelTest::TearDown();
  }
  MicCheck& check() { return manager->micCheck(); }
  // What the capture queue and the tap hand the mic check while the engine runs.
  void feed(std::int64_t frames) {
    std::vector<float> samples(static_cast<std::size_t>(frames), 0.25f);
    check().appendRaw(samples.data(), frames);
    check().appendProcessed(samples.data(), frames);
  }
  bool shows(QWidget* w) { return shown(w, section_.get()); }

  std::unique_ptr<MicCheckSection> section_;
};

TEST_F(MicCheckSectionTest, IdleOffersTheRecordingWithItsEightSecondHint) {
  EXPECT_EQ(section_->card()->title(), "Mic Check");
  EXPECT_TRUE(shows(section_->idlePage()));
  EXPECT_FALSE(shows(section_->recordingPage()));
  EXPECT_FALSE(shows(section_->takePage()));
  EXPECT_EQ(section_->recordButton()->text(), "Record Mic Check");
  const auto captions = section_->idlePage()->findChildren<QLabel*>();
  ASSERT_EQ(captions.size(), 1);
  EXPECT_TRUE(captions[0]->text().startsWith("Records 8 seconds, then plays the raw take right back."));
}

TEST_F(MicCheckSectionTest, ARecordingShowsItsProgressAndStopsIntoPlaybackOfTheRawTake) {
  section_->recordButton()->click();
  EXPECT_EQ(check().state(), MicCheck::State::recording);
  EXPECT_TRUE(shows(section_->recordingPage()));
  EXPECT_TRUE(shows(section_->recordBar()));
  feed(96000);
  loop.advanceSeconds(0.05);
  EXPECT_NEAR(section_->recordBar()->value(), 0.25, 1e-9);

  section_->stopRecordingButton()->click();
  ASSERT_EQ(check().state(), MicCheck::State::playing);
  EXPECT_TRUE(shows(section_->takePage()));
  EXPECT_TRUE(shows(section_->playBar()));
  EXPECT_EQ(section_->sourcePicker()->currentIndex(), 0);  // "Raw"
  EXPECT_EQ(section_->sourcePicker()->segment(0)->text(), "Raw");
  EXPECT_EQ(section_->sourcePicker()->segment(1)->text(), "Processed");
  EXPECT_EQ(section_->playButton()->toolTip(), "Stop playback");

  // Re-record is refused while the take plays.
  section_->rerecordButton()->click();
  EXPECT_EQ(check().state(), MicCheck::State::playing);

  section_->sourcePicker()->segment(1)->click();
  EXPECT_EQ(check().source(), MicCheck::Source::processed);

  section_->playButton()->click();
  EXPECT_EQ(check().state(), MicCheck::State::recorded);
  EXPECT_FALSE(shows(section_->playBar()));
  EXPECT_EQ(section_->playButton()->toolTip(), "Play the take");
  EXPECT_EQ(section_->sourcePicker()->currentIndex(), 1);  // kept between playbacks

  section_->playButton()->click();
  EXPECT_EQ(check().state(), MicCheck::State::playing);
}

TEST_F(MicCheckSectionTest, AnEmptyRecordingReturnsToIdle) {
  section_->recordButton()->click();
  section_->stopRecordingButton()->click();
  EXPECT_EQ(check().state(), MicCheck::State::idle);
  EXPECT_TRUE(shows(section_->idlePage()));
}

}  // namespace
}  // namespace orvella
