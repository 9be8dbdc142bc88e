#include "platform/desktop/AccessibleStates.h"

#include <gtest/gtest.h>

#include <QAccessibleWidget>
#include <QWidget>

#include <vector>

#include "platform/desktop/AtSpiTestBus.h"

namespace orvella::desktop {
namespace {

using StateChange = AtSpiTestBus::StateChange;

// A disclosure button whose accessible states are whatever the test sets.
QAccessible::State disclosureState;

class AccessibleDisclosure final : public QAccessibleWidget {
 public:
  explicit AccessibleDisclosure(QWidget* w) : QAccessibleWidget(w, QAccessible::Button) {}
  QAccessible::State state() const override { return disclosureState; }
};

QAccessibleInterface* disclosures(const QString&, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (widget && widget->objectName() == QLatin1String("disclosure")) return new AccessibleDisclosure(widget);
  return nullptr;
}

class AccessibleStatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const bool installed = [] {
      QAccessible::installFactory(disclosures);
      return true;
    }();
    (void)installed;
    disclosure_.setObjectName(QStringLiteral("disclosure"));
  }

  QWidget disclosure_;
};

QAccessible::State expandedAndCollapsed() {
  QAccessible::State s;
  s.expanded = true;
  s.collapsed = true;
  return s;
}

// A control that opens or closes is heard on the accessibility bus at once, from the path the
// bridge serves it on, with the states as they are now; a state the bridge passes on itself
// (checked) is not sent twice.
TEST_F(AccessibleStatesTest, ExpandedAndCollapsedReachTheAccessibilityBusFromTheControlsPath) {
  AtSpiTestBus bus;
  ASSERT_EQ(bus.error(), QString());
  QAccessible::State checked;
  checked.checked = true;
  struct Case {
    const char* what;
    QAccessible::State changed;
    bool expandedNow;
    std::vector<std::pair<QString, int>> heard;
  } cases[] = {
      {"opened", expandedAndCollapsed(), true, {{"expanded", 1}, {"collapsed", 0}}},
      {"closed", expandedAndCollapsed(), false, {{"expanded", 0}, {"collapsed", 1}}},
      {"checked", checked, false, {}},
  };
  const QString path = AccessibleStates::atSpiPath(&disclosure_);
  ASSERT_EQ(path, QStringLiteral("/org/a11y/atspi/accessible/") +
                      QString::number(QAccessible::uniqueId(QAccessible::queryAccessibleInterface(&disclosure_))));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bus.clear();
    disclosureState = {};
    disclosureState.expandable = true;
    disclosureState.expanded = c.expandedNow;
    disclosureState.collapsed = !c.expandedNow;
    AccessibleStates::changed(&disclosure_, c.changed);

    bus.waitFor(c.heard.size());
    bus.waitFor(c.heard.size() + 1, 200);  // and nothing more
    std::vector<StateChange> expected;
    for (const auto& [state, value] : c.heard) expected.push_back({path, state, value, path});
    EXPECT_EQ(bus.received(), expected);
  }
}

}  // namespace
}  // namespace orvella::desktop

