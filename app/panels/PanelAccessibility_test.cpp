// The panel as a screen reader meets it: every control it shows (buttons, switches, sliders,
// fields, pickers) has a name, the one its visible label gives; the tab switch is a tab list whose
// page tabs follow the shown tab and can be pressed; the other pickers are radio buttons.
//
// The walk goes through the panel's states (both tabs, a closed card and open ones, a mic check
// take running and done, a calibration, no microphone at all) and the help windows, and in each
// finds every control named, and told apart from every other: by its name, or by the named groups
// around it (the cards, the pickers), which a screen reader announces with it.
#include <QAbstractScrollArea>
#include <QUuid>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/audio/MicCheck.h"
#include "app/panels/AudioControlsView.h"
#include "app/panels/BackgroundSection.h"
#include "app/panels/CalibrationPane.h"
#include "app/panels/CameraControlsView.h"
#include "app/panels/CameraHardwareSection.h"
#include "app/panels/PresetStrip.h"
#include "app/panels/ControlSection.h"
#include "app/panels/FocusRing.h"
#include "app/panels/InputGainSection.h"
#include "app/panels/LookSection.h"
#include "app/panels/MenuBarPanelTestFixture.h"
#include "app/panels/MenuBarView.h"
#include "app/panels/MicCheckSection.h"
#include "app/panels/SegmentedPicker.h"
#include "app/panels/SliderBlock.h"
#include "app/panels/StatusLabel.h"
#include "app/panels/ValueSlider.h"
#include "app/panels/VirtualCameraSection.h"
#include "app/shell/OnboardingFallbackController.h"

namespace orvella {
namespace {

// What the user can operate: the widget kinds that take input, and anything else that takes the
// keyboard focus by Tab, apart from scroll bars. A scroll area is one too when it is a Tab stop
// (a column must not be: its controls are).
bool isControl(const QWidget* w) {
  if (qobject_cast<const QScrollBar*>(w)) return false;
  if (qobject_cast<const QAbstractScrollArea*>(w)) return (w->focusPolicy() & Qt::TabFocus) != 0;
  if (qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QAbstractSlider*>(w) ||
      qobject_cast<const QLineEdit*>(w) || qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractSpinBox*>(w)) {
    return true;
  }
  return (w->focusPolicy() & Qt::TabFocus) != 0;
}

// The name a screen reader says: the text of the control's label where one labels it (Qt's way
// for combo boxes on Linux, whose own name is their current text), else the control's own.
QString accessibleName(QWidget* w) {
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
  if (!iface) return {};
  for (const auto& [label, relation] : iface->relations(QAccessible::Label)) {
    const QString text = label->text(QAccessible::Name).trimmed();
    if (!text.isEmpty()) return text;
  }
  return iface->text(QAccessible::Name).trimmed();
}

// Where a control sits, for a failure message: its class, its tooltip and the card around it.
std::string describe(const QWidget* w) {
  std::string where = w->metaObject()->className();
  if (!w->toolTip().isEmpty()) where += " \"" + w->toolTip().toStdString() + "\"";
  for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
    if (auto* card = qobject_cast<const ControlSection*>(p)) {
      where += " in " + card->title().toStdString();
      break;
    }
  }
  return where;
}

// What a screen reader says of a control: its role and name, then the names of the named groups
// around it up to the window.
QString reading(QWidget* w, QWidget* root) {
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
  QStringList parts{QString::number(iface->role()), accessibleName(w)};
  for (QAccessibleInterface* p = iface->parent(); p && p->object() && p->object() != root; p = p->parent()) {
    const QString name = p->text(QAccessible::Name).trimmed();
    if (!name.isEmpty()) parts << name;
  }
  return parts.join(QStringLiteral(" | "));
}

struct Walk {
  int controls = 0;
  int sliders = 0;
  std::vector<std::string> unnamed;
  std::vector<std::string> indistinguishable;  // two controls that read alike
  std::vector<std::string> unnamedGroups;      // radio buttons in a group without a name
  std::vector<std::string> headersWithoutState;
  QStringList names;
  QStringList readings;
};

Walk walk(QWidget* root) {
  QCoreApplication::processEvents();
  Walk result;
  std::map<QString, QWidget*> read;
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(root) || !isControl(w)) continue;
    ++result.controls;
    if (qobject_cast<QAbstractSlider*>(w)) ++result.sliders;
    const QString name = accessibleName(w);
    if (name.isEmpty()) {
      result.unnamed.push_back(describe(w));
      continue;
    }
    result.names << name;
    const QString said = reading(w, root);
    result.readings << said;
    if (auto [at, fresh] = read.emplace(said, w); !fresh) {
      result.indistinguishable.push_back(said.toStdString() + ": " + describe(at->second) + " and " + describe(w));
    }
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    if (iface->role() == QAccessible::RadioButton && iface->parent()->text(QAccessible::Name).trimmed().isEmpty()) {
      result.unnamedGroups.push_back(describe(w) + " " + name.toStdString());
    }
    if (auto* card = qobject_cast<ControlSection*>(w->parentWidget()); card && card->header() == w) {
      const QAccessible::State s = iface->state();
      if (!s.expandable || s.expanded != card->isExpanded() || s.collapsed == card->isExpanded()) {
        result.headersWithoutState.push_back(card->title().toStdString());
      }
    }
  }
  return result;
}

// Every control of the walk is named and told apart from the others.
void expectEachControlNamedApart(const Walk& w, const std::string& state) {
  for (const auto& control : w.unnamed) ADD_FAILURE() << state << ": no name: " << control;
  for (const auto& pair : w.indistinguishable) ADD_FAILURE() << state << ": read alike: " << pair;
  for (const auto& radio : w.unnamedGroups) ADD_FAILURE() << state << ": in a group without a name: " << radio;
  for (const auto& card : w.headersWithoutState) ADD_FAILURE() << state << ": no open or closed state: " << card;
}

class PanelAccessibilityTest : public MenuBarPanelTest {
 protected:
  void SetUp() override {
    MenuBarPanelTest::SetUp();
    usb::SimulatedUvcCamera::Config uvc;
    uvc.name = "Desk Cam";
    uvc.locationID = 0x14100000;
    SimulatedCamera::Config camera;
    camera.sizes = {{1280, 720}};
    camera.frameRate = 4;
    cameras_->plugWebcam(uvc, camera);
  }
  // With a microphone (or none), the camera manager, and a background treatment on, so that the
  // background's own sliders and the tint's colour show.
  void launchBoth(bool microphone = true) {
    if (microphone) {
      launchWithMicrophone();
    } else {
      addSpeakers();
      launch();
    }
    launchCamera();
    VideoAdjustments a = camera_->adjustments();
    a.backgroundStyle = BackgroundStyle::blur;
    a.backgroundTint = 0.5;
    camera_->setAdjustments(a);
    loop.runUntilIdle();
  }
  // What the capture queue and the tap hand the mic check while the engine runs.
  void feedMicCheck(std::int64_t frames) {
    std::vector<float> samples(static_cast<std::size_t>(frames), 0.25f);
    manager->micCheck().appendRaw(samples.data(), frames);
    manager->micCheck().appendProcessed(samples.data(), frames);
  }
};

TEST_F(PanelAccessibilityTest, EveryControlOfBothTabsHasANameFromItsLabel) {
  launchBoth();
  auto view = shownPanel();
  int sliders = 0;
  for (MenuBarView::Tab tab : {MenuBarView::Tab::camera, MenuBarView::Tab::mic}) {
    view->setTab(tab);
    const Walk w = walk(view.get());
    const char* which = tab == MenuBarView::Tab::camera ? "camera tab" : "mic tab";
    EXPECT_GT(w.controls, 20) << which;  // the walk reaches the cards' controls
    for (const std::string& control : w.unnamed) ADD_FAILURE() << which << ": no name: " << control;
    sliders += w.sliders;
    // The names are the visible labels.
    for (const char* label : {"Camera", "Mic", "More", "Quit", "Watermark", "Start at login"}) {
      EXPECT_TRUE(w.names.contains(label)) << which << ": " << label;
    }
    if (tab == MenuBarView::Tab::camera) {
      for (const char* label : {"Amount", "Tint color", "Preset name (e.g. Studio Daylight)"}) {
        EXPECT_TRUE(w.names.contains(label)) << label;
      }
    } else {
      for (const char* label : {"Input gain", "Gate threshold", "Preset name (e.g. Deep Booth)"}) {
        EXPECT_TRUE(w.names.contains(label)) << label;
      }
    }
  }
  EXPECT_GE(sliders, 28) << "the sliders of both tabs";
}

// The states the panel goes through, each walked: no control without a name, none that reads like
// another, no radio group without a name, no card header without its open or closed state.
TEST_F(PanelAccessibilityTest, EveryStateNamesEachControlApartFromTheOthers) {
  launchBoth();
  presetStore().saveCameraPreset("Day & Night", *camera_);  // a chip, its ampersand no mnemonic
  auto view = shownPanel();
  auto camera = [&] { return static_cast<CameraControlsView*>(view->tabContent()); };
  MicCheck& check = manager->micCheck();
  struct State {
    const char* what;
    std::function<void()> enter;
    std::vector<const char*> reads;  // readings the state must contain
  } states[] = {
      {"the camera tab",
       [&] { view->setTab(MenuBarView::Tab::camera); },
       {"Brightness | Look — applies to Orvella output", "Brightness | In-Camera Image | Camera Hardware (UVC)",
        "Off | Background style | Background", "Off | Anti-flicker | Exposure | Camera Hardware (UVC)",
        "Look preset | Look — applies to Orvella output", "Camera", "Focus & Framing | Focus & Framing | Camera Hardware (UVC)",
        "Day & Night"}},
      {"the camera tab with closed cards",
       [&] {
         camera()->lookSection()->card()->setExpanded(false);
         camera()->hardwareSection()->exposureCard()->setExpanded(false);
       },
       {"Look — applies to Orvella output | Look — applies to Orvella output", "Exposure | Exposure | Camera Hardware (UVC)"}},
      {"the mic tab",
       [&] { view->setTab(MenuBarView::Tab::mic); },
       {"Microphone", "Noise preset | Noise Control", "EQ preset | Voice EQ", "Record Mic Check | Mic Check"}},
      {"a mic check recording", [&] { check.record(); }, {"Stop | Mic Check"}},
      {"a mic check take playing",
       [&] {
         feedMicCheck(96000);
         check.stopRecording();
       },
       {"Stop playback | Mic Check", "Raw | Playback | Mic Check"}},
      {"a mic check take done", [&] { check.stopPlayback(); }, {"Play the take | Mic Check", "Re-record | Mic Check"}},
      {"a calibration", [&] { manager->startCalibration(); }, {"Done | Input Gain"}},
  };
  for (const State& state : states) {
    SCOPED_TRACE(state.what);
    state.enter();
    const Walk w = walk(view.get());
    EXPECT_GT(w.controls, 15);
    expectEachControlNamedApart(w, state.what);
    for (const char* expected : state.reads) {
      bool found = false;  // the role comes first; the rest must match
      for (const QString& r : w.readings) found = found || r.section(QStringLiteral(" | "), 1) == QString::fromUtf8(expected);
      EXPECT_TRUE(found) << expected << "\n" << w.readings.join('\n').toStdString();
    }
  }
  ASSERT_EQ(check.state(), MicCheck::State::recorded);
}

// Without any microphone the picker is empty, yet named for what it picks; the status line says
// what went wrong in the engine's own words.
TEST_F(PanelAccessibilityTest, WithoutAMicrophoneTheMicTabKeepsEveryName) {
  launchBoth(/*microphone=*/false);
  auto view = shownPanel();
  view->setTab(MenuBarView::Tab::mic);
  loop.runUntilIdle();
  QCoreApplication::processEvents();  // the new tab shows
  auto* tab = static_cast<AudioControlsView*>(view->tabContent());
  ASSERT_EQ(tab->devicePicker()->count(), 0);
  EXPECT_EQ(accessibleName(tab->devicePicker()), "Microphone");
  ASSERT_TRUE(shown(tab->engineStatusLine(), view.get()));
  EXPECT_EQ(tab->engineStatusLine()->text(), "Couldn't open the selected mic for capture. Try another device.");
  const Walk w = walk(view.get());
  EXPECT_GT(w.controls, 15);
  expectEachControlNamedApart(w, "no microphone");
}

// The help windows of the first launch and of "Show Where Orvella's Icon Is", in each of their forms.
TEST_F(PanelAccessibilityTest, TheHelpWindowsNameEachOfTheirControls) {
  using MenuBarLocator::IconPlacement;
  struct Case {
    const char* what;
    IconPlacement placement;
    bool showMe;
    std::vector<const char*> names;
  } cases[] = {
      {"a hidden panel", IconPlacement::menuBarHidden(false), true, {"Close", "Not Now", "Show Me"}},
      {"an icon not found", IconPlacement::notPointable(), false, {"Close", "Got It"}},
      {"a tray that keeps its icons' places", IconPlacement::trayKeepsPosition(), false, {"Close", "Got It"}},
      {"no tray", IconPlacement::noTray(), false, {"Close", "Got It"}},
  };
  OnboardingFallbackController help;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    help.show(c.placement, c.showMe ? std::function<void()>([] {}) : nullptr);
    ASSERT_TRUE(help.window());
    const Walk w = walk(help.window());
    expectEachControlNamedApart(w, c.what);
    QStringList expected;
    for (const char* name : c.names) expected << name;
    EXPECT_EQ(w.names, expected);
    help.close();
  }
}

// Tab and Shift+Tab go from control to control, never to a column of their own; they meet a
// picker at its chosen segment, and bring each control they reach into view.
TEST_F(PanelAccessibilityTest, TabStopsAtControlsOnlyAndMeetsEachPickerAtItsChoice) {
  launchBoth();
  camera_->setOutputResolution(OutputResolution::hd1080);  // not the first segment
  auto view = shownPanel();
  QApplication::setActiveWindow(view.get());
  for (auto [tab, key] : {std::pair{MenuBarView::Tab::camera, Qt::Key_Tab}, std::pair{MenuBarView::Tab::camera, Qt::Key_Backtab},
                          std::pair{MenuBarView::Tab::mic, Qt::Key_Tab}, std::pair{MenuBarView::Tab::mic, Qt::Key_Backtab}}) {
    view->setTab(tab);
    QCoreApplication::processEvents();
    const std::string which = std::string(tab == MenuBarView::Tab::camera ? "camera tab" : "mic tab") +
                              (key == Qt::Key_Tab ? ", Tab" : ", Shift+Tab");
    auto* column = view->tabContent()->findChild<QScrollArea*>();
    column->verticalScrollBar()->setValue(0);
    view->tabSwitch()->segment(tab == MenuBarView::Tab::camera ? 0 : 1)->setFocus(Qt::OtherFocusReason);
    QWidget* first = QApplication::focusWidget();
    int stops = 0, pickers = 0;
    for (int i = 0; i < 300; ++i) {
      QTest::keyClick(QApplication::focusWidget(), key);
      QWidget* focus = QApplication::focusWidget();
      ASSERT_TRUE(focus) << which;
      if (focus == first) break;
      ++stops;
      EXPECT_FALSE(qobject_cast<QAbstractScrollArea*>(focus)) << which << ": the column is a stop of its own";
      EXPECT_FALSE(accessibleName(focus).isEmpty()) << which << ": " << describe(focus);
      if (auto* picker = qobject_cast<SegmentedPicker*>(focus->parentWidget())) {
        ++pickers;
        EXPECT_EQ(focus, picker->segment(std::max(0, picker->currentIndex())))
            << which << ": " << accessibleName(picker).toStdString() << " met at " << accessibleName(focus).toStdString();
      }
      if (column->widget()->isAncestorOf(focus)) {
        const QPoint middle = focus->mapTo(column->viewport(), focus->rect().center());
        EXPECT_TRUE(column->viewport()->rect().contains(middle)) << which << ": out of view: " << describe(focus);
      }
    }
    EXPECT_EQ(QApplication::focusWidget(), first) << which << ": Tab comes round";
    EXPECT_GT(stops, 20) << which;
    EXPECT_GE(pickers, tab == MenuBarView::Tab::camera ? 3 : 0) << which;
  }
}

// The stops Tab (or Shift+Tab) makes from `start` until it comes round to it again.
std::vector<QWidget*> stopsFrom(QWidget* start, Qt::Key key) {
  start->setFocus(Qt::OtherFocusReason);
  std::vector<QWidget*> stops;
  for (int i = 0; i < 300; ++i) {
    QTest::keyClick(QApplication::focusWidget(), key);
    QWidget* focus = QApplication::focusWidget();
    if (!focus || focus == start) break;
    stops.push_back(focus);
  }
  return stops;
}

std::string names(const std::vector<QWidget*>& widgets) {
  QStringList said;
  for (QWidget* w : widgets) said << accessibleName(w);
  return said.join(QStringLiteral(", ")).toStdString();
}

// Tab, Shift+Tab and a screen reader go through the panel as it is laid out, top to bottom: the
// tab switch, the shown tab's own controls, then the footer. A tab is built afresh at each switch,
// after the footer; it still comes before it, however often the tabs switch and cards close.
TEST_F(PanelAccessibilityTest, TabAndReadingGoFromTheSwitchThroughTheTabToTheFooter) {
  launchBoth();
  auto view = shownPanel();
  QApplication::setActiveWindow(view.get());
  using Tab = MenuBarView::Tab;
  struct State {
    const char* what;
    std::function<void()> enter;
  } states[] = {
      {"the camera tab at the start", [] {}},
      {"the mic tab", [&] { view->tabSwitch()->segment(1)->click(); }},
      {"the camera tab again", [&] { view->tabSwitch()->segment(0)->click(); }},
      {"the mic tab again", [&] { view->tabSwitch()->segment(1)->click(); }},
      {"the mic tab with a card closed",
       [&] { static_cast<AudioControlsView*>(view->tabContent())->micCheckSection()->card()->setExpanded(false); }},
      {"the mic tab with the card open again",
       [&] { static_cast<AudioControlsView*>(view->tabContent())->micCheckSection()->card()->setExpanded(true); }},
      {"the camera tab a third time", [&] { view->setTab(Tab::camera); }},
      // The chips are made again whenever a preset is saved, deleted or renamed.
      {"the camera tab with its presets changed",
       [&] {
         static_cast<CameraControlsView*>(view->tabContent())
             ->presetStrip()
             ->setPresets({{QUuid::createUuid(), "Desk"}, {QUuid::createUuid(), "Window"}}, std::nullopt);
       }},
      {"the mic tab made with presets",
       [&] {
         presetStore().saveMicPreset("Desk", *manager);
         view->setTab(Tab::mic);
         EXPECT_FALSE(static_cast<AudioControlsView*>(view->tabContent())->presetStrip()->chips().empty());
       }},
      {"the camera tab made with presets",
       [&] {
         presetStore().saveCameraPreset("Desk", *camera_);
         view->setTab(Tab::camera);
         EXPECT_FALSE(static_cast<CameraControlsView*>(view->tabContent())->presetStrip()->chips().empty());
       }},
  };
  const std::vector<QWidget*> footer{view->watermarkCheckbox(), view->launchAtLoginCheckbox(), view->moreButton(),
                                     view->quitButton()};
  for (const State& state : states) {
    SCOPED_TRACE(state.what);
    state.enter();
    QCoreApplication::processEvents();
    QWidget* start = view->tabSwitch()->segment(view->tab() == Tab::camera ? 0 : 1);
    const std::vector<QWidget*> tabbed = stopsFrom(start, Qt::Key_Tab);
    ASSERT_GT(tabbed.size(), footer.size() + 15) << names(tabbed);
    const std::size_t own = tabbed.size() - footer.size();
    for (std::size_t i = 0; i < own; ++i) {
      EXPECT_TRUE(view->tabContent()->isAncestorOf(tabbed[i])) << "stop " << i + 1 << ": " << describe(tabbed[i]) << "\n"
                                                               << names(tabbed);
    }
    EXPECT_EQ(std::vector<QWidget*>(tabbed.begin() + static_cast<std::ptrdiff_t>(own), tabbed.end()), footer)
        << names(tabbed);
    std::vector<QWidget*> back = stopsFrom(start, Qt::Key_Backtab);
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, tabbed) << "Shift+Tab: " << names(back);

    // A screen reader reads the view's children in their order.
    const std::vector<QWidget*> laidOut{view->tabSwitch(), view->tabContent(), view->watermarkCheckbox(),
                                        view->launchAtLoginCheckbox(), view->moreButton(), view->quitButton()};
    QAccessibleInterface* panel = QAccessible::queryAccessibleInterface(view.get());
    std::vector<QWidget*> read;
    for (int i = 0; i < panel->childCount(); ++i) {
      auto* child = qobject_cast<QWidget*>(panel->child(i)->object());
      if (std::find(laidOut.begin(), laidOut.end(), child) != laidOut.end()) read.push_back(child);
    }
    EXPECT_EQ(read, laidOut) << "read: " << names(read) << " (the tab unnamed)";
  }
}

// A click on "Record Mic Check" leaves the focus in the card, on "Stop", without the keyboard's
// ring; from the keyboard the ring goes along to "Stop".
TEST_F(PanelAccessibilityTest, RecordingAMicCheckKeepsTheFocusOnTheCardsStop) {
  launchBoth();
  struct Case {
    const char* what;
    bool byKeyboard;
  } cases[] = {{"a click", false}, {"the keyboard", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto view = shownPanel();
    QApplication::setActiveWindow(view.get());
    view->setTab(MenuBarView::Tab::mic);
    QCoreApplication::processEvents();
    MicCheckSection* section = static_cast<AudioControlsView*>(view->tabContent())->micCheckSection();
    if (c.byKeyboard) {
      section->recordButton()->setFocus(Qt::OtherFocusReason);
      QTest::keyClick(section->recordButton(), Qt::Key_Tab);
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
      ASSERT_EQ(QApplication::focusWidget(), section->recordButton());
      QTest::keyClick(section->recordButton(), Qt::Key_Space);
    } else {
      QTest::mouseClick(section->recordButton(), Qt::LeftButton);
    }
    QCoreApplication::processEvents();
    ASSERT_EQ(manager->micCheck().state(), MicCheck::State::recording);
    EXPECT_EQ(QApplication::focusWidget(), section->stopRecordingButton());
    EXPECT_EQ(view->focusRing()->markedControl(), c.byKeyboard ? section->stopRecordingButton() : nullptr);
    manager->micCheck().stopRecording();
  }
}

TEST_F(PanelAccessibilityTest, ASliderIsNamedByItsTitleAndDescribedByItsValueAsShown) {
  launchBoth();
  auto view = shownPanel();
  view->setTab(MenuBarView::Tab::mic);
  SliderBlock* threshold = nullptr;
  for (auto* block : view->findChildren<SliderBlock*>()) {
    if (block->titleLabel()->text() == "Gate threshold") threshold = block;
  }
  ASSERT_TRUE(threshold);
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(threshold->slider());
  ASSERT_TRUE(iface);
  EXPECT_EQ(iface->role(), QAccessible::Slider);
  EXPECT_EQ(iface->text(QAccessible::Name), "Gate threshold");
  EXPECT_EQ(iface->text(QAccessible::Description), threshold->valueLabel()->text());
  threshold->setValue(-40, "-40 dB");
  EXPECT_EQ(iface->text(QAccessible::Description), "-40 dB");
  threshold->setTitle("Threshold");
  EXPECT_EQ(iface->text(QAccessible::Name), "Threshold");
}

TEST_F(PanelAccessibilityTest, TheTabSwitchIsATabListWhosePageTabsFollowAndSwitchTheTab) {
  launchBoth();
  auto view = shownPanel();
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view->tabSwitch());
  ASSERT_TRUE(list);
  EXPECT_EQ(list->role(), QAccessible::PageTabList);
  ASSERT_EQ(list->childCount(), 2);
  QAccessibleInterface* camera = list->child(0);
  QAccessibleInterface* mic = list->child(1);
  for (QAccessibleInterface* tab : {camera, mic}) EXPECT_EQ(tab->role(), QAccessible::PageTab);
  EXPECT_EQ(camera->text(QAccessible::Name), "Camera");
  EXPECT_EQ(mic->text(QAccessible::Name), "Mic");
  EXPECT_TRUE(camera->state().selected);
  EXPECT_FALSE(mic->state().selected);

  // A screen reader's "press" switches the tab, as a click does.
  QAccessibleActionInterface* press = mic->actionInterface();
  ASSERT_TRUE(press);
  ASSERT_TRUE(press->actionNames().contains(QAccessibleActionInterface::pressAction()));
  press->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(view->tab(), MenuBarView::Tab::mic);
  EXPECT_TRUE(mic->state().selected);
  EXPECT_FALSE(camera->state().selected);
}

TEST_F(PanelAccessibilityTest, OtherPickersAreRadioButtonsCheckedAsChosen) {
  launchBoth();
  auto view = shownPanel();
  auto* background = view->findChild<BackgroundSection*>();
  ASSERT_TRUE(background);
  auto pickers = background->findChildren<SegmentedPicker*>();
  ASSERT_EQ(pickers.size(), 1);
  SegmentedPicker* style = pickers.front();
  QAccessibleInterface* group = QAccessible::queryAccessibleInterface(style);
  ASSERT_TRUE(group);
  EXPECT_EQ(group->role(), QAccessible::Grouping);
  EXPECT_EQ(group->text(QAccessible::Name), "Background style");
  for (int i = 0; i < style->count(); ++i) {
    QAccessibleInterface* segment = QAccessible::queryAccessibleInterface(style->segment(i));
    EXPECT_EQ(segment->role(), QAccessible::RadioButton) << i;
    EXPECT_EQ(segment->text(QAccessible::Name), style->segment(i)->text());
    EXPECT_EQ(segment->state().checked, i == style->currentIndex()) << i;  // Blur is chosen
  }
  EXPECT_EQ(style->currentIndex(), 1);
}

}  // namespace
}  // namespace orvella
