// The virtual camera card through the extension's states: installing, approval, failure and retry,
// no entitlement, a pending restart, and the installed state with sending, its status labels and
// the Option-key reinstall; the resolution in every state.
#include "app/panels/VirtualCameraSection.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include "app/panels/CameraPanelTestFixture.h"
#include "app/panels/ControlSection.h"
#include "app/panels/ProgressSpinner.h"
#include "app/panels/SegmentedPicker.h"
#include "app/panels/StatusLabel.h"
#include "app/panels/SwitchToggle.h"

namespace orvella {

// Receives what the desktop's URL opener is asked to open for one scheme.
class OpenedAddresses final : public QObject {
  Q_OBJECT

 public:
  // Registers this object with QDesktopServices as the handler for the scheme.
  // QDesktopServices::openUrl then calls the slot named "open" for any address with that scheme,
  // instead of the desktop's opener. The string must keep matching the slot's name.
  explicit OpenedAddresses(const QString& scheme) : scheme_(scheme) {
    QDesktopServices::setUrlHandler(scheme_, this, "open");
  }
  // Removes the registration, so an object destroyed at the end of a test leaves no handler
  // pointing at it for later openUrl calls.
  ~OpenedAddresses() override { QDesktopServices::unsetUrlHandler(scheme_); }

  // Holds each address handed over, in the order received; the approval test expects exactly one.
  QList<QUrl> addresses;

 public slots:
  // Invoked by name through the URL handler registration, which is why it is a slot taking a QUrl.
  void open(const QUrl& address) { addresses << address; }

 private:
  // Kept so the destructor removes the same scheme it registered.
  QString scheme_;
};

namespace {

using Kind = VirtualCameraStatus::Kind;

// Each test calls start(), sometimes with a changed environment, and only then make(), which
// dereferences the fixture's manager.
class VirtualCameraSectionTest : public CameraPanelTest {
 protected:
  // The section holds references to the fixture's manager and modifiers and is connected to them,
  // so it is destroyed here before the base class's teardown runs.
  void TearDown() override {
    section.reset();
    CameraPanelTest::TearDown();
  }
  void make() {
    // The same CameraManager serves as both arguments: its virtual camera as the manager, and
    // itself as the holder of the send flag and the resolution.
    section = std::make_unique<VirtualCameraSection>(manager->virtualCamera(), *manager, modifiers);
    place(*section);
  }
  bool visible(const QWidget* w) const { return shown(w, section.get()); }
  // Every row below the resolution that is shown now.
  std::vector<const QWidget*> statusRows() const {
    // Rows are collected in the fixed order of the list below, so every expected vector must name
    // rows in that order, for example switch, standby label, hint. The resolution picker is left
    // out, so it can show in every state without entering these comparisons.
    std::vector<const QWidget*> rows;
    for (const QWidget* w : std::initializer_list<const QWidget*>{
             section->restartNotice(), section->installHint(), section->installButton(), section->signingNote(),
             section->installingRow(), section->approvalNotice(), section->openSettingsButton(),
             section->errorNotice(), section->retryButton(), section->sendSwitch(), section->liveLabel(),
             section->connectingLabel(), section->standbyLabel(), section->sendHint(), section->reinstallButton()}) {
      if (visible(w)) rows.push_back(w);
    }
    return rows;
  }
  // Read fresh from the manager on each call, so assertions see the state after the last click or
  // loop run.
  VirtualCameraStatus status() const { return manager->virtualCamera().status(); }

  // Held by pointer so that each test builds it after start() and TearDown can destroy it early.
  std::unique_ptr<VirtualCameraSection> section;
};

TEST_F(VirtualCameraSectionTest, InstallingFollowsTheSystemsAnswersUpToAFailureAndARetry) {
  start();
  make();
  EXPECT_EQ(section->card()->title(), "Virtual Camera");
  ASSERT_EQ(status(), VirtualCameraStatus::notInstalled());
  EXPECT_EQ(statusRows(), (std::vector<const QWidget*>{section->installHint(), section->installButton()}));
  EXPECT_EQ(section->installHint()->text(), "Install the system extension so other apps can use your processed video.");
  EXPECT_EQ(section->installButton()->text(), "Install Virtual Camera…");

  // The click starts exactly one request and moves the status to installing at once, without
  // running the loop.
  QTest::mouseClick(section->installButton(), Qt::LeftButton);
  ASSERT_EQ(extensions->requests.size(), 1u);
  EXPECT_EQ(status().kind(), Kind::installing);
  EXPECT_EQ(statusRows(), std::vector<const QWidget*>{section->installingRow()});
  EXPECT_TRUE(section->installingSpinner()->isSpinning());

  // The system's answer is delivered through the loop, so rows are compared only after
  // runUntilIdle.
  extensions->needsApproval();
  loop.runUntilIdle();
  EXPECT_EQ(statusRows(), (std::vector<const QWidget*>{section->approvalNotice(), section->openSettingsButton()}));
  EXPECT_EQ(section->approvalNotice()->symbol(), "hourglass");
  EXPECT_EQ(section->approvalNotice()->tint(), Tint::orange);
  // The handler is registered before the click, so openUrl reaches it instead of the desktop. Its
  // scheme is the part of kApprovalAddress before the colon.
  OpenedAddresses opened(QStringLiteral("x-apple.systempreferences"));
  QTest::mouseClick(section->openSettingsButton(), Qt::LeftButton);
  EXPECT_EQ(opened.addresses,
            QList<QUrl>{QUrl(QStringLiteral("x-apple.systempreferences:com.apple.LoginItems-Settings.extension"))});
  EXPECT_EQ(status().kind(), Kind::awaitingApproval) << "opening the settings changes nothing";

  const std::string failure = "The operation couldn’t be completed. (OSSystemExtensionErrorDomain error 1.)";
  extensions->fail(1, failure);
  loop.runUntilIdle();
  EXPECT_EQ(statusRows(), (std::vector<const QWidget*>{section->errorNotice(), section->retryButton()}));
  EXPECT_EQ(section->errorNotice()->text().toStdString(), failure) << "in the system's own words";
  EXPECT_EQ(section->errorNotice()->symbol(), "exclamationmark.triangle");
  EXPECT_TRUE(section->errorNotice()->textLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
  // Retry sends a new request; the count is 2 because the failed request stays recorded.
  QTest::mouseClick(section->retryButton(), Qt::LeftButton);
  EXPECT_EQ(extensions->requests.size(), 2u);
  EXPECT_EQ(status().kind(), Kind::installing);
}

TEST_F(VirtualCameraSectionTest, WithoutTheInstallEntitlementOnlyTheSigningNoteShows) {
  // Only the virtual camera factory differs from the default environment. With it the section
  // shows nothing but the signing note, and holding Option adds no reinstall button.
  CameraManager::Environment e = environment();
  e.makeVirtualCamera = [this] { return VirtualCameraManager::create({mediaSystem, extensions, &defaults, false, 12}); };
  start(std::move(e));
  make();
  EXPECT_EQ(statusRows(), std::vector<const QWidget*>{section->signingNote()});
  EXPECT_TRUE(section->signingNote()->text().startsWith("The virtual camera needs an Apple Developer signing identity"));
  holdOption(true);
  EXPECT_EQ(statusRows(), std::vector<const QWidget*>{section->signingNote()}) << "no install action at all";
}

TEST_F(VirtualCameraSectionTest, SendingShowsWhetherAnAppWatchesAndTheFrameConnection) {
  // The extension is published before start(), so the manager starts installed and no install row
  // ever shows.
  publishExtension();
  start();
  make();
  ASSERT_EQ(status(), VirtualCameraStatus::installed());
  EXPECT_EQ(statusRows(), (std::vector<const QWidget*>{section->sendSwitch(), section->sendHint()}));
  EXPECT_EQ(section->sendSwitch()->text(), "Send to apps as “Orvella Camera”");
  EXPECT_FALSE(section->sendSwitch()->isChecked());
  EXPECT_EQ(section->sendHint()->text(), "Off — other apps see placeholder frames.");

  // The click goes through the manager, which both sets the flag and stores it under the defaults
  // key.
  QTest::mouseClick(section->sendSwitch(), Qt::LeftButton);
  EXPECT_TRUE(manager->virtualCameraSendEnabled());
  EXPECT_TRUE(defaults.boolForKey(CameraManager::kVirtualCameraSendEnabledKey));
  EXPECT_EQ(statusRows(),
            (std::vector<const QWidget*>{section->sendSwitch(), section->standbyLabel(), section->sendHint()}));
  EXPECT_EQ(section->standbyLabel()->text(), "Standby — broadcasts automatically when an app uses the camera");
  EXPECT_EQ(section->standbyLabel()->symbol(), "moon.zzz");
  EXPECT_EQ(section->standbyLabel()->tint(), Tint::secondary);
  EXPECT_EQ(section->sendHint()->text(),
            "Select “Orvella Camera” in Zoom & friends. The camera stays active while this is on.");

  watch(true);
  // Advancing the loop's clock lets the manager notice the watcher. The ASSERTs pin the state this
  // step relies on: a consumer but no sink yet, which selects the connecting label.
  loop.advanceSeconds(2.1);
  ASSERT_TRUE(manager->virtualCamera().consumerActive());
  ASSERT_FALSE(manager->virtualCamera().sinkConnected());
  EXPECT_EQ(statusRows(),
            (std::vector<const QWidget*>{section->sendSwitch(), section->connectingLabel(), section->sendHint()}));
  EXPECT_EQ(section->connectingLabel()->text(), "Connecting to the extension…");
  EXPECT_EQ(section->connectingLabel()->tint(), Tint::orange);

  auto frame = PixelBuffer::create(PixelFormat::yuv420BiPlanarVideoRange, 64, 48);
  rt::DispatchQueue capture("orvella.capture");
  // The frame is sent from a separate dispatch queue, and the loop then runs until idle so the
  // connection is delivered before the rows are read. With a connected sink, the live label
  // replaces the connecting label.
  capture.async([&] { manager->virtualCamera().send(frame, MediaTime::fromSeconds(1)); });
  loop.runUntilIdle();
  ASSERT_TRUE(manager->virtualCamera().sinkConnected());
  EXPECT_EQ(statusRows(), (std::vector<const QWidget*>{section->sendSwitch(), section->liveLabel(), section->sendHint()}));
  EXPECT_EQ(section->liveLabel()->text(), "Live — feeding processed video to apps");
  EXPECT_EQ(section->liveLabel()->symbol(), "dot.radiowaves.left.and.right");
  EXPECT_EQ(section->liveLabel()->tint(), Tint::green);

  // Sending is turned off through the manager rather than the switch, yet the switch unchecks and
  // the status label goes, because the section follows the manager's flag.
  manager->setVirtualCameraSendEnabled(false);
  EXPECT_FALSE(section->sendSwitch()->isChecked());
  EXPECT_EQ(statusRows(), (std::vector<const QWidget*>{section->sendSwitch(), section->sendHint()}));
}

TEST_F(VirtualCameraSectionTest, ReinstallShowsOnlyWhileOptionIsHeldInTheInstalledState) {
  // Reinstall needs both the installed state and Option. The click starts a request and hides the
  // button while installing; the button returns once the request completes with Option still held.
  publishExtension();
  start();
  make();
  EXPECT_FALSE(visible(section->reinstallButton()));
  holdOption(true);
  ASSERT_TRUE(visible(section->reinstallButton()));
  EXPECT_EQ(section->reinstallButton()->text(), "Reinstall…");
  QTest::mouseClick(section->reinstallButton(), Qt::LeftButton);
  EXPECT_EQ(extensions->requests.size(), 1u);
  EXPECT_EQ(status().kind(), Kind::installing);
  EXPECT_FALSE(visible(section->reinstallButton())) << "only in the installed state";
  extensions->finish(SystemExtensionRequestResult::completed);
  loop.runUntilIdle();
  EXPECT_TRUE(visible(section->reinstallButton()));
  holdOption(false);
  EXPECT_FALSE(visible(section->reinstallButton()));
}

TEST_F(VirtualCameraSectionTest, APendingRestartHidesEverythingButTheNoticeAndTheResolution) {
  start();
  make();
  QTest::mouseClick(section->installButton(), Qt::LeftButton);
  // A completion that waits for a reboot leaves the status installed but marks a pending restart.
  // That notice outranks every other row, even with Option held.
  extensions->finish(SystemExtensionRequestResult::willCompleteAfterReboot);
  loop.runUntilIdle();
  ASSERT_EQ(status(), VirtualCameraStatus::installed());
  ASSERT_TRUE(manager->virtualCamera().pendingRestart());
  holdOption(true);
  EXPECT_EQ(statusRows(), std::vector<const QWidget*>{section->restartNotice()});
  EXPECT_EQ(section->restartNotice()->text(),
            "Camera extension updated — restart your Mac to finish. The virtual camera stays unavailable until you do.");
  EXPECT_EQ(section->restartNotice()->symbol(), "arrow.clockwise.circle");
  EXPECT_EQ(section->restartNotice()->tint(), Tint::orange);

  ASSERT_TRUE(visible(section->resolutionPicker()));
  // The picker stays usable during a pending restart: segment 2 selects 4K, and the choice is
  // stored under the resolution key as "uhd4k".
  QTest::mouseClick(section->resolutionPicker()->segment(2), Qt::LeftButton);
  EXPECT_EQ(manager->outputResolution(), OutputResolution::uhd4k);
  EXPECT_EQ(defaults.stringForKey(CameraManager::kOutputResolutionKey), "uhd4k");
}

TEST_F(VirtualCameraSectionTest, TheResolutionPickerShowsTheManagersChoice) {
  start();
  make();
  SegmentedPicker* picker = section->resolutionPicker();
  ASSERT_EQ(picker->count(), 3);
  EXPECT_EQ(picker->segment(0)->text(), "720p");
  EXPECT_EQ(picker->segment(1)->text(), "1080p");
  EXPECT_EQ(picker->segment(2)->text(), "4K");
  // Index 1 is the manager's starting choice. A change made on the manager moves the picker
  // without any click, and a click moves the manager back.
  EXPECT_EQ(picker->currentIndex(), 1);
  manager->setOutputResolution(OutputResolution::hd720);
  EXPECT_EQ(picker->currentIndex(), 0);
  QTest::mouseClick(picker->segment(1), Qt::LeftButton);
  EXPECT_EQ(manager->outputResolution(), OutputResolution::hd1080);
}

}  // namespace
}  // namespace orvella

#include "VirtualCameraSection_test.moc"
