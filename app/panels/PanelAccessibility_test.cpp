// The panel as a screen reader meets it: every control it shows (buttons, switches, sliders,
// fields, pickers) has a name, the one its visible label gives; the tab switch is a tab list whose
// page tabs follow the shown tab and can be pressed; the other pickers are radio buttons.
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QScrollBar>

#include "app/panels/AudioControlsView.h"
#include "app/panels/BackgroundSection.h"
#include "app/panels/CameraControlsView.h"
#include "app/panels/ControlSection.h"
#include "app/panels/MenuBarView.h"
#include "app/panels/MenuBarPanelTestFixture.h"
#include "app/panels/SegmentedPicker.h"
#include "app/panels/SliderBlock.h"
#include "app/panels/ValueSlider.h"

namespace orvella {
namespace {

// What the user can operate: the widget kinds that take input, and anything else that takes the
// keyboard focus by Tab, apart from scroll areas and their bars (the column, not a setting).
bool isControl(const QWidget* w) {
  if (qobject_cast<const QScrollBar*>(w) || qobject_cast<const QAbstractScrollArea*>(w)) return false;
  if (qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QAbstractSlider*>(w) ||
      qobject_cast<const QLineEdit*>(w) || qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractSpinBox*>(w)) {
    return true;
  }
  return (w->focusPolicy() & Qt::TabFocus) != 0;
}

QString accessibleName(QWidget* w) {
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
  return iface ? iface->text(QAccessible::Name).trimmed() : QString();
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

struct Walk {
  int controls = 0;
  int sliders = 0;
  std::vector<std::string> unnamed;
  QStringList names;
};

Walk walk(QWidget* root) {
  QCoreApplication::processEvents();
  Walk result;
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(root) || !isControl(w)) continue;
    ++result.controls;
    if (qobject_cast<QAbstractSlider*>(w)) ++result.sliders;
    const QString name = accessibleName(w);
    if (name.isEmpty()) {
      result.unnamed.push_back(describe(w));
    } else {
      result.names << name;
    }
  }
  return result;
}

class PanelAccessibilityTest : public MenuBarPanelTest {
 protected:
  void SetUp() override {
    MenuBarPanelTest::SetUp();
    launchWithMicrophone();
    usb::SimulatedUvcCamera::Config uvc;
    uvc.name = "Desk Cam";
    uvc.locationID = 0x14100000;
    SimulatedCamera::Config camera;
    camera.sizes = {{1280, 720}};
    camera.frameRate = 4;
    cameras_->plugWebcam(uvc, camera);
    launchCamera();
    // The background's own sliders show while a treatment is on.
    VideoAdjustments a = camera_->adjustments();
    a.backgroundStyle = BackgroundStyle::blur;
    a.backgroundTint = 0.5;  // and the tint's colour with it
    camera_->setAdjustments(a);
    loop.runUntilIdle();
  }
};

TEST_F(PanelAccessibilityTest, EveryControlOfBothTabsHasANameFromItsLabel) {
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

TEST_F(PanelAccessibilityTest, ASliderIsNamedByItsTitleAndDescribedByItsValueAsShown) {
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
  auto view = shownPanel();
  auto* background = view->findChild<BackgroundSection*>();
  ASSERT_TRUE(background);
  auto pickers = background->findChildren<SegmentedPicker*>();
  ASSERT_EQ(pickers.size(), 1);
  SegmentedPicker* style = pickers.front();
  QAccessibleInterface* group = QAccessible::queryAccessibleInterface(style);
  ASSERT_TRUE(group);
  EXPECT_EQ(group->role(), QAccessible::Grouping);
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
