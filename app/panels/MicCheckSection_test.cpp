/*
 * Drives the card through the real MicCheck of a fixture launched with a microphone. The tests
 * click buttons, feed samples in place of the capture queue and tap, and advance the fixture's
 * loop clock, then check which page shows, the bars, texts, accessible name and where the keyboard
 * focus lands.
 */
#include "app/panels/MicCheckSection.h"

#include <QAccessible>
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <cstdint>
#include <utility>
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
    // The section is shown so that page visibility is real in every test.
    section_ = std::make_unique<MicCheckSection>(check());
    section_->show();
  }
  void TearDown() override {
    // The section holds a reference to the manager's MicCheck, so it is destroyed before the
    // fixture tears down.
    section_.reset();
    PanelTest::TearDown();
  }
  MicCheck& check() { return manager->micCheck(); }
  // What the capture queue and the tap hand the mic check while the engine runs.
  void feed(std::int64_t frames) {
    // The same constant samples go to both the raw and processed takes, so either can be played
    // back.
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
  // The idle page holds exactly one label, the hint.
  ASSERT_EQ(captions.size(), 1);
  EXPECT_TRUE(captions[0]->text().startsWith("Records 8 seconds, then plays the raw take right back."));
}

TEST_F(MicCheckSectionTest, ARecordingShowsItsProgressAndStopsIntoPlaybackOfTheRawTake) {
  section_->recordButton()->click();
  EXPECT_EQ(check().state(), MicCheck::State::recording);
  EXPECT_TRUE(shows(section_->recordingPage()));
  EXPECT_TRUE(shows(section_->recordBar()));
  // 96000 frames of the 384000-sample limit is a quarter, two seconds at 48 kHz.
  feed(96000);
  // The bar is read only after the loop advances, so the recorded progress has reached refresh.
  loop.advanceSeconds(0.05);
  EXPECT_NEAR(section_->recordBar()->value(), 0.25, 1e-9);

  section_->stopRecordingButton()->click();
  // Stopping a recording that holds frames goes straight into playing the take, with the raw
  // source selected.
  ASSERT_EQ(check().state(), MicCheck::State::playing);
  EXPECT_TRUE(shows(section_->takePage()));
  EXPECT_TRUE(shows(section_->playBar()));
  EXPECT_EQ(section_->sourcePicker()->currentIndex(), 0);  // "Raw"
  EXPECT_EQ(section_->sourcePicker()->segment(0)->text(), "Raw");
  EXPECT_EQ(section_->sourcePicker()->segment(1)->text(), "Processed");
  EXPECT_EQ(section_->playButton()->toolTip(), "Stop playback");

  // Re-record is refused while the take plays.
  section_->rerecordButton()->click();
  // The Re-record click is refused by MicCheck, so the card stays on the playing take.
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

// A click on one of the card's buttons keeps the focus in the card: on the button that carries on
// (or stops) what the click started, not on whatever control follows the page that hid.
TEST_F(MicCheckSectionTest, TheFocusStaysOnTheCardsButtonForWhatTheTakeDoesNext) {
  // Mouse clicks give focus only inside the active window, so the section is made active first.
  QApplication::setActiveWindow(section_.get());
  struct Step {
    const char* what;
    QAbstractButton* click;
    // The stop step needs 96000 fed frames to leave a take. The last stop, right after
    // re-recording with nothing fed, returns to idle.
    std::int64_t feed;  // frames captured before the click
    MicCheck::State state;
    QWidget* focus;
  } steps[] = {
      {"record", section_->recordButton(), 0, MicCheck::State::recording, section_->stopRecordingButton()},
      {"stop the recording", section_->stopRecordingButton(), 96000, MicCheck::State::playing, section_->playButton()},
      {"stop the playback", section_->playButton(), 0, MicCheck::State::recorded, section_->playButton()},
      {"re-record", section_->rerecordButton(), 0, MicCheck::State::recording, section_->stopRecordingButton()},
      {"stop with nothing recorded", section_->stopRecordingButton(), 0, MicCheck::State::idle,
       section_->recordButton()},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    feed(step.feed);
    // A mouse click is used rather than click(), because only a press moves the focus onto the
    // clicked button before the page change hands it on.
    QTest::mouseClick(step.click, Qt::LeftButton);
    ASSERT_EQ(check().state(), step.state);
    EXPECT_EQ(QApplication::focusWidget(), step.focus);
  }
  // A take that ends by itself leaves the focus on the button too.
  QTest::mouseClick(section_->recordButton(), Qt::LeftButton);
  // Feeding the full sample limit ends the recording without a click, and after the loop advances
  // the take is already playing.
  feed(MicCheck::kSampleLimit);
  loop.advanceSeconds(0.05);
  ASSERT_EQ(check().state(), MicCheck::State::playing);
  EXPECT_EQ(QApplication::focusWidget(), section_->playButton());
}

// The play/stop button shows a symbol only: a screen reader hears what it does.
TEST_F(MicCheckSectionTest, ThePlayButtonIsNamedByWhatItDoes) {
  section_->recordButton()->click();
  feed(96000);
  section_->stopRecordingButton()->click();
  // The accessible interface reports the name that a screen reader reads for the symbol-only
  // button.
  QAccessibleInterface* play = QAccessible::queryAccessibleInterface(section_->playButton());
  ASSERT_TRUE(play);
  for (auto [state, name] : {std::pair{MicCheck::State::playing, "Stop playback"},
                             std::pair{MicCheck::State::recorded, "Play the take"},
                             std::pair{MicCheck::State::playing, "Stop playback"}}) {
    // The button is clicked only when the state differs, toggling through playing, recorded and
    // playing again to check both names.
    if (check().state() != state) section_->playButton()->click();
    ASSERT_EQ(check().state(), state);
    EXPECT_EQ(play->text(QAccessible::Name), name);
  }
}

TEST_F(MicCheckSectionTest, AnEmptyRecordingReturnsToIdle) {
  section_->recordButton()->click();
  // Stopping with no frames fed leaves no take, so the mic check returns to idle instead of
  // playing.
  section_->stopRecordingButton()->click();
  EXPECT_EQ(check().state(), MicCheck::State::idle);
  EXPECT_TRUE(shows(section_->idlePage()));
}

}  // namespace
}  // namespace orvella
