/*
 * Checks ModifierKeys on a SimulatedDesktop: the value at creation, following flags-changed
 * events, one notification per event, and the monitor after the instance is destroyed.
 */
#include "app/shell/ModifierKeys.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "platform/desktop/SimulatedDesktop.h"

namespace orvella {
namespace {

using desktop::DesktopEvent;
using desktop::EventType;
using desktop::Modifiers::option;
using desktop::Modifiers::shift;

TEST(ModifierKeysTest, StartsFromTheModifiersHeldAtCreationAndFollowsTheKey) {
  desktop::SimulatedDesktop desktop;
  // Option held among other modifiers still counts as held.
  desktop.setModifierFlags(option | shift);
  ModifierKeys keys(desktop);
  EXPECT_TRUE(keys.optionHeld());
  EXPECT_TRUE(keys.isMonitoring());

  // The event goes on to its target unchanged.
  EXPECT_EQ(desktop.postLocalEvent({EventType::flagsChanged, shift}), (DesktopEvent{EventType::flagsChanged, shift}));
  // Shift alone carries no option bit, so Option reads as released.
  EXPECT_FALSE(keys.optionHeld());
  desktop.postLocalEvent({EventType::flagsChanged, option});
  EXPECT_TRUE(keys.optionHeld());
}

TEST(ModifierKeysTest, EveryFlagsChangedEventNotifiesEvenWithoutAChange) {
  desktop::SimulatedDesktop desktop;
  ModifierKeys keys(desktop);
  QSignalSpy spy(&keys, &ModifierKeys::optionHeldChanged);
  desktop.postLocalEvent({EventType::flagsChanged, shift});  // Shift down
  desktop.postLocalEvent({EventType::flagsChanged, 0});      // Shift up
  EXPECT_EQ(spy.count(), 2);
  EXPECT_FALSE(keys.optionHeld());
  desktop.postLocalEvent({EventType::leftMouseDown, option});  // not a flags change
  // The monitor's mask admits only flags-changed events, so this mouse event with option set
  // neither notifies nor changes the value.
  EXPECT_EQ(spy.count(), 2);
}

TEST(ModifierKeysTest, AnInstanceThatIsGoneLetsEventsPass) {
  desktop::SimulatedDesktop desktop;
  auto keys = std::make_unique<ModifierKeys>(desktop);
  keys.reset();
  // The destroyed instance's QPointer is null, so the still-registered callback returns the event
  // without touching anything.
  EXPECT_TRUE(desktop.postLocalEvent({EventType::flagsChanged, option}));
}

}  // namespace
}  // namespace orvella
