#pragma once
// Tests of the whole panel (the root view with both tabs): a panel test whose login item is
// simulated and whose updater is never started, with a microphone and the camera manager
// launched by the test.
#include <memory>

#include "app/panels/MenuBarView.h"
#include "app/panels/PanelTestFixture.h"
#include "app/shell/UpdaterManager.h"
#include "platform/login/SimulatedLoginItem.h"

namespace orvella {

class MenuBarPanelTest : public PanelTest {
 protected:
  void SetUp() override {
    PanelTest::SetUp();
    login::LoginItemService::setMainApp(loginItem_);
  }
  void TearDown() override {
    login::LoginItemService::setMainApp(nullptr);
    PanelTest::TearDown();
  }

  PanelEnvironment environment() { return {camera_.get(), manager.get(), &presetStore(), &updater_}; }
  std::unique_ptr<MenuBarView> panel() { return std::make_unique<MenuBarView>(environment()); }
  std::unique_ptr<MenuBarView> shownPanel() {
    auto view = panel();
    view->show();
    return view;
  }

  std::shared_ptr<login::SimulatedLoginItem> loginItem_ = std::make_shared<login::SimulatedLoginItem>();
  UpdaterManager updater_{std::make_unique<update::UpdaterController>(
      false, update::UpdaterConfiguration{"", "1.0", nullptr, nullptr})};
};

}  // namespace orvella
