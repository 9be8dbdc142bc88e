#include "app/panels/CameraControlsView.h"

#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include "app/panels/PanelTestFixture.h"
#include "app/panels/PresetSaveBar.h"
#include "app/panels/PresetStrip.h"

namespace orvella {
namespace {

class CameraControlsViewTest : public PanelTest {};

TEST_F(CameraControlsViewTest, CameraPresetsAreSavedListedAppliedAndDeletedThroughTheStore) {
  CameraManager& camera = launchCamera();
  CameraControlsView tab(camera, presetStore(), modifiers_);
  tab.show();
  EXPECT_EQ(tab.saveBar()->nameField()->placeholderText(), "Preset name (e.g. Studio Daylight)");
  EXPECT_FALSE(tab.presetStrip()->isVisible());

  VideoAdjustments look;
  look.temperature = 7700;
  camera.setAdjustments(look);
  QTest::keyClicks(tab.saveBar()->nameField(), QStringLiteral("Studio Daylight"));
  QTest::keyClick(tab.saveBar()->nameField(), Qt::Key_Return);
  ASSERT_EQ(presetStore().cameraPresets().size(), 1u);
  ASSERT_EQ(tab.presetStrip()->chips().size(), 1u);
  EXPECT_TRUE(PresetStrip::isActive(tab.presetStrip()->chips()[0]));

  camera.setAdjustments(VideoAdjustments{});  // the Warmth slider moved: no chip is active
  EXPECT_FALSE(PresetStrip::isActive(tab.presetStrip()->chips()[0]));
  tab.presetStrip()->chips()[0]->click();
  EXPECT_EQ(camera.adjustments(), look);
  EXPECT_TRUE(PresetStrip::isActive(tab.presetStrip()->chips()[0]));

  std::unique_ptr<QMenu> menu(tab.presetStrip()->makeContextMenu(tab.presetStrip()->chips()[0]));
  EXPECT_EQ(menu->actions()[0]->text(), "Delete “Studio Daylight”");
  menu->actions()[0]->trigger();
  EXPECT_TRUE(presetStore().cameraPresets().empty());
  EXPECT_FALSE(tab.presetStrip()->isVisible());
}

}  // namespace
}  // namespace orvella
