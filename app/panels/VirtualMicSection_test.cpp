/*
 * Tests the virtual-mic card against the fixture's launched audio manager, covering which rows
 * show, their titles and tints, and what clicks change. Each state is produced through the
 * manager's setters and through AudioInputManagerProbe, and each test checks the widgets right
 * after the change. Every section is built after launch, so the constructor's first refresh sees
 * the launched state. Later changes reach the section only through the manager's signals.
 */
#include "app/panels/VirtualMicSection.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>

#include "app/panels/PanelTestFixture.h"
#include "app/panels/ProgressSpinner.h"
#include "app/panels/StatusLabel.h"
#include "app/panels/SwitchToggle.h"

namespace orvella {
namespace {

class VirtualMicSectionTest : public PanelTest {
 protected:
  // Each call builds and shows a new section; showing it is what makes shown() reflect the
  // layout's visibility.
  std::unique_ptr<VirtualMicSection> section() {
    auto s = std::make_unique<VirtualMicSection>(*manager, modifiers_);
    s->show();
    return s;
  }
  using Probe = AudioInputManagerProbe;
};

TEST_F(VirtualMicSectionTest, WithoutTheDriverOnlyTheInstallRowAndTheMonitorShow) {
  // Sending is stored as on before launch, and Option is held. The send switch, the standby label
  // and reinstall must still stay hidden, because they all live in the installed container.
  store->setBool("sendToVirtualMic", true);
  launchWithMicrophone();
  ASSERT_FALSE(manager->virtualMicInstalled());
  holdOption(true);
  auto s = section();
  EXPECT_TRUE(shown(s->installHint(), s.get()));
  EXPECT_EQ(s->installHint()->text(), "Install the audio driver so other apps can use your processed mic.");
  EXPECT_TRUE(shown(s->installButton(), s.get()));
  EXPECT_EQ(s->installButton()->text(), "Install Virtual Mic Driver…");
  EXPECT_TRUE(s->installButton()->isEnabled());
  EXPECT_FALSE(shown(s->installSpinner(), s.get()));
  EXPECT_FALSE(shown(s->sendSwitch(), s.get()));
  EXPECT_FALSE(shown(s->standbyLabel(), s.get()));
  EXPECT_FALSE(shown(s->reinstallButton(), s.get()));
  EXPECT_TRUE(shown(s->monitorSwitch(), s.get()));
}

TEST_F(VirtualMicSectionTest, RowsFollowSendingTheReaderUpdatesAndOption) {
  // The virtual mic and feeder are added before launch, so the manager reports the driver as
  // installed from the start.
  addVirtualMic();
  addFeeder();
  launchWithMicrophone();
  ASSERT_TRUE(manager->virtualMicInstalled());
  auto s = section();

  // In this table standby is expected only when send is on and consumer is off. For example, the
  // second row expects standby and the third, with a consumer, does not. The option column doubles
  // as the expected visibility of reinstall.
  struct Case {
    bool update, send, consumer, option;
    bool standby;
    const char* hint;
  } cases[] = {
      {false, false, false, false, false, "Off — the virtual mic outputs silence."},
      {false, true, false, false, true, "Select “Orvella Mic” in Zoom & friends — it carries this EQ'd, compressed signal."},
      {false, true, true, false, false, "Select “Orvella Mic” in Zoom & friends — it carries this EQ'd, compressed signal."},
      {true, false, false, false, false, "Off — the virtual mic outputs silence."},
      {false, false, false, true, false, "Off — the virtual mic outputs silence."},
      {true, true, false, true, true, "Select “Orvella Mic” in Zoom & friends — it carries this EQ'd, compressed signal."},
  };
  // Every case sets all four inputs, so no case depends on what the previous one left behind.
  for (const auto& c : cases) {
    Probe::setMicDriverUpdateAvailable(*manager, c.update);
    manager->setSendToVirtualMic(c.send);
    Probe::setVirtualMicConsumerActive(*manager, c.consumer);
    holdOption(c.option);
    SCOPED_TRACE(::testing::Message() << "update " << c.update << " send " << c.send << " consumer " << c.consumer
                                    << " option " << c.option);
    EXPECT_TRUE(shown(s->sendSwitch(), s.get()));
    EXPECT_EQ(s->sendSwitch()->isChecked(), c.send);
    EXPECT_EQ(shown(s->updateRow(), s.get()), c.update);
    EXPECT_EQ(shown(s->standbyLabel(), s.get()), c.standby);
    EXPECT_EQ(s->hintLabel()->text(), QString::fromUtf8(c.hint));
    EXPECT_EQ(shown(s->reinstallButton(), s.get()), c.option);
    EXPECT_FALSE(shown(s->installButton(), s.get()));
    EXPECT_TRUE(shown(s->monitorSwitch(), s.get()));
  }
  EXPECT_EQ(s->standbyLabel()->text(), QString::fromUtf8("Standby — engages automatically when an app uses the mic"));
  EXPECT_EQ(s->standbyLabel()->symbol(), "moon.zzz");
  EXPECT_EQ(s->standbyLabel()->tint(), Tint::secondary);
}

TEST_F(VirtualMicSectionTest, TheUpdateNoticeKeepsToOneLineAtTheCardsWidth) {
  addVirtualMic();
  addFeeder();
  launchWithMicrophone();
  Probe::setMicDriverUpdateAvailable(*manager, true);
  auto s = section();
  // With the stretch factor that gives the notice the free width, its text must fit on one line at
  // this width; the test checks this as a height below two line spacings.
  s->resize(316, s->heightForWidth(316));  // the card's inner width in the panel
  // Pending layout events are processed so the labels have their final geometry before their
  // heights are read.
  QCoreApplication::processEvents();
  // The notice has no accessor, so it is found as the only StatusLabel inside the update row.
  auto* notice = s->updateRow()->findChild<StatusLabel*>();
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->text(), "Mic driver update available");
  EXPECT_LT(notice->textLabel()->height(), 2 * notice->textLabel()->fontMetrics().lineSpacing());
}

TEST_F(VirtualMicSectionTest, WhileInstallingEveryButtonShowsItsRunningTitleDisabled) {
  launchWithMicrophone();
  auto s = section();
  // Installing is forced on while the driver is still missing, so only the install row and its
  // spinner can be checked first.
  Probe::setInstallingVirtualMic(*manager, true);
  EXPECT_EQ(s->installButton()->text(), "Installing…");
  EXPECT_FALSE(s->installButton()->isEnabled());
  EXPECT_TRUE(shown(s->installSpinner(), s.get()));

  addVirtualMic();
  // After the mic is added, refreshDevices makes the manager see it. The installing flag is still
  // on, so the update and reinstall buttons, made reachable by the update flag and Option, must
  // show their running titles.
  manager->refreshDevices();
  holdOption(true);
  Probe::setMicDriverUpdateAvailable(*manager, true);
  EXPECT_EQ(s->updateButton()->text(), "Updating…");
  EXPECT_FALSE(s->updateButton()->isEnabled());
  EXPECT_EQ(s->reinstallButton()->text(), "Installing…");
  EXPECT_FALSE(s->reinstallButton()->isEnabled());

  // Clearing the flag restores every idle title and re-enables the buttons through the same
  // refresh.
  Probe::setInstallingVirtualMic(*manager, false);
  EXPECT_EQ(s->updateButton()->text(), "Update…");
  EXPECT_TRUE(s->updateButton()->isEnabled());
  EXPECT_EQ(s->reinstallButton()->text(), "Reinstall driver…");
}

TEST_F(VirtualMicSectionTest, TheInstallButtonAsksTheEngineToInstall) {
  launchWithMicrophone();
  auto s = section();
  // A test program carries no driver in a bundle: the engine says so on the status line.
  s->installButton()->click();
  EXPECT_EQ(manager->engineStatus(), MicDriverInstaller::kMissingDriverStatus);
}

TEST_F(VirtualMicSectionTest, TheSwitchesSetSendingAndMonitoring) {
  addVirtualMic();
  launchWithMicrophone();
  auto s = section();
  EXPECT_EQ(s->sendSwitch()->text(), QString::fromUtf8("Send to apps as “Orvella Mic”"));
  EXPECT_EQ(s->monitorSwitch()->text(), "Monitor (hear yourself)");
  EXPECT_EQ(s->monitorSwitch()->toolTip(),
            QString::fromUtf8("Plays the processed signal — exactly what apps receive — to your speakers. Use "
                              "headphones to avoid feedback."));
  // The click goes through the manager, which also persists the flag under the same store key that
  // the first test seeds.
  s->sendSwitch()->click();
  EXPECT_TRUE(manager->sendToVirtualMic());
  EXPECT_TRUE(store->boolForKey("sendToVirtualMic"));
  s->monitorSwitch()->click();
  EXPECT_TRUE(manager->monitorEnabled());
  // Turning monitoring off through the manager, not the switch, still unchecks the switch, through
  // the monitorEnabledChanged refresh.
  manager->setMonitorEnabled(false);
  EXPECT_FALSE(s->monitorSwitch()->isChecked());
}

}  // namespace
}  // namespace orvella
