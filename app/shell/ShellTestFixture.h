#pragma once
// Test fixture of the shell's onboarding pieces: a deterministic main queue, a simulated desktop
// (one 1440 x 900 screen with a 24-point menu bar and the status item's icon at its right) as the
// current desktop, and an empty settings store.
#include <gtest/gtest.h>

#include "app/shell/DebugLogCapture.h"
#include "app/shell/MenuBarOnboarding.h"
#include "platform/defaults/DefaultsStore.h"
#include "platform/desktop/SimulatedDesktop.h"
#include "platform/runtime/DeterministicLoop.h"

namespace orvella {

class ShellTest : public ::testing::Test {
 protected:
  ShellTest() {
    desktop_->setScreens({mainScreen()});
    desktop_->setStatusItemFrame(kIcon);
    desktop::Desktop::setCurrent(desktop_);
    DefaultsStore::setStandard(defaults_);
  }
  ~ShellTest() override {
    MenuBarOnboarding::resetForTesting();
    desktop::Desktop::setCurrent(nullptr);
    DefaultsStore::setStandard(std::make_shared<MemoryDefaults>());
  }

  static desktop::Screen mainScreen() { return desktop::SimulatedDesktop::makeScreen("main", {0, 0, 1440, 900}, 24); }

  static constexpr desktop::Rect kIcon{1180, 876, 28, 24};

  // The application's model objects log; their lines stay out of the real debug log.
  testing::DebugLogCapture log_{"shell-test"};
  rt::DeterministicLoop loop_;
  std::shared_ptr<desktop::SimulatedDesktop> desktop_ = std::make_shared<desktop::SimulatedDesktop>();
  std::shared_ptr<MemoryDefaults> defaults_ = std::make_shared<MemoryDefaults>();
};

}  // namespace orvella
