/*
 * Tests ControlSection against an in-memory settings store that each test installs fresh, so a
 * flag written in one test never shows in the next. Cards are built shown at a fixed size, so
 * visibility and layout checks run on real geometry. The cases cover the default open state,
 * toggling by click, key and accessibility action, the flag shared by title, nested cards, height
 * for width, the accessible tree, the AT-SPI state events and where the focus goes when a card
 * closes.
 */
#include "app/panels/ControlSection.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QCoreApplication>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <vector>

#include "platform/defaults/DefaultsStore.h"
#include "platform/desktop/AccessibleStates.h"
#include "platform/desktop/AtSpiTestBus.h"

namespace orvella {
namespace {

class ControlSectionTest : public ::testing::Test {
 protected:

  // The fixture keeps its own handle on the store, so a test can seed a flag before a card reads
  // it and inspect what a click wrote.
  void SetUp() override {
    defaults_ = std::make_shared<MemoryDefaults>();
    DefaultsStore::setStandard(defaults_);
  }
  // Installing another empty store, rather than clearing defaults_, leaves nothing from this test
  // as the standard store.
  void TearDown() override { DefaultsStore::setStandard(std::make_shared<MemoryDefaults>()); }

  // The card takes ownership of the content; a null content gets a placeholder label. Showing it
  // at 356 by 200 gives the content a real geometry, so isVisibleTo reflects the card's state.
  static std::unique_ptr<ControlSection> card(const QString& title, QWidget* content = nullptr) {
    auto section = std::make_unique<ControlSection>(title, content ? content : new QLabel("body"));
    section->resize(356, 200);
    section->show();
    return section;
  }

  std::shared_ptr<MemoryDefaults> defaults_;
};

TEST_F(ControlSectionTest, AFreshSettingsDomainOpensEveryCard) {
  auto eq = card("Voice EQ");
  EXPECT_TRUE(eq->isExpanded());
  EXPECT_TRUE(eq->content()->isVisibleTo(eq.get()));
  EXPECT_EQ(eq->chevronRotation(), 90);
  EXPECT_FALSE(defaults_->contains("section-expanded-Voice EQ"));  // nothing is written until a click
}

TEST_F(ControlSectionTest, ClickingAnywhereOnTheHeaderTogglesAndStoresUnderTheUnchangedTitle) {
  auto eq = card("Voice EQ");
  QSignalSpy changed(eq.get(), &ControlSection::expandedChanged);
  QWidget* header = eq->header();
  // Between the title and the chevron: the empty middle of the row.
  QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(header->width() / 2 + 40, header->height() / 2));
  EXPECT_FALSE(eq->isExpanded());
  EXPECT_FALSE(eq->content()->isVisibleTo(eq.get()));
  EXPECT_EQ(eq->chevronRotation(), 0);
  ASSERT_TRUE(defaults_->contains("section-expanded-Voice EQ"));
  EXPECT_FALSE(defaults_->boolForKey("section-expanded-Voice EQ"));
  EXPECT_EQ(changed.count(), 1);

  // The second click lands at x = 2, near the row's leading edge. With the first click, in the
  // middle, it shows that the whole row toggles, not only the title or the chevron.
  QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(2, header->height() / 2));
  EXPECT_TRUE(eq->isExpanded());
  EXPECT_TRUE(defaults_->boolForKey("section-expanded-Voice EQ"));
}

TEST_F(ControlSectionTest, ShowsTheTitleInCapitals) {
  auto eq = card("Look — applies to Orvella output");
  auto* header = qobject_cast<QAbstractButton*>(eq->header());
  ASSERT_TRUE(header);
  EXPECT_EQ(header->text(), QString("LOOK — APPLIES TO ORVELLA OUTPUT"));
  // The key keeps the title's case and punctuation while the header shows capitals, so how the
  // title is shown never changes where its flag is stored.
  EXPECT_EQ(ControlSection::storageKey(eq->title()), "section-expanded-Look — applies to Orvella output");
}

TEST_F(ControlSectionTest, CardsWithOneTitleShareTheirFlagAtOnce) {
  auto cameraSave = card("Save Current Setup as Preset");
  auto micSave = card("Save Current Setup as Preset");
  auto other = card("Voice EQ");
  // No events are processed between the toggle and the checks, so the other card with this title
  // follows synchronously, and the card with a different title keeps its own flag.
  cameraSave->toggle();
  EXPECT_FALSE(micSave->isExpanded());
  EXPECT_FALSE(micSave->content()->isVisibleTo(micSave.get()));
  EXPECT_TRUE(other->isExpanded());
}

TEST_F(ControlSectionTest, ClosingAnOuterCardLeavesNestedCardsFlagsAlone) {
  // This flag is seeded before the cards exist, so balance starts closed. It checks that a nested
  // card reads its own flag, independent of the outer card.
  defaults_->setBool("section-expanded-White Balance", false);
  auto* inner = new QWidget;
  auto* exposure = new ControlSection("Exposure", new QLabel("e"), inner);
  auto* balance = new ControlSection("White Balance", new QLabel("w"), inner);
  auto outer = card("Camera Hardware (UVC)", inner);
  EXPECT_TRUE(exposure->content()->isVisibleTo(outer.get()));
  EXPECT_FALSE(balance->content()->isVisibleTo(balance));

  // Closing the outer card only hides its content. No flag is written for the nested cards, and
  // after reopening, each of them shows its own stored state again.
  outer->toggle();
  EXPECT_FALSE(inner->isVisibleTo(outer.get()));
  EXPECT_FALSE(defaults_->contains("section-expanded-Exposure"));

  outer->toggle();
  EXPECT_TRUE(exposure->isExpanded());
  EXPECT_TRUE(exposure->content()->isVisibleTo(outer.get()));
  EXPECT_FALSE(balance->isExpanded());
}

TEST_F(ControlSectionTest, WrappedTextGetsTheHeightItNeedsAtTheCardsWidth) {
  // A caption that wraps to more lines than the content's size hint assumes, in a narrow column.
  auto* content = new QWidget;
  auto* rows = new QVBoxLayout(content);
  rows->setContentsMargins(0, 0, 0, 0);
  auto* caption = new QLabel(QStringLiteral("Speak normally and set the gain dial so your loudest words land in the "
                                            "middle of the green zone, then press Done to split what remains."));
  caption->setWordWrap(true);
  rows->addWidget(caption);
  QWidget column;
  auto* cards = new QVBoxLayout(&column);
  cards->setContentsMargins(0, 0, 0, 0);
  cards->addWidget(new ControlSection(QStringLiteral("Input Gain"), content));
  cards->addStretch(1);
  // At each width, processEvents lets the layout run before the checks. The content and its
  // wrapped caption must then be at least as tall as heightForWidth at the width they actually
  // got.
  for (int width : {150, 220, 356}) {
    column.resize(width, 600);
    column.show();
    QCoreApplication::processEvents();
    EXPECT_GE(content->height(), content->heightForWidth(content->width())) << "width " << width;
    EXPECT_GE(caption->height(), caption->heightForWidth(caption->width())) << "width " << width;
  }
}

TEST_F(ControlSectionTest, ANewCardShowsTheStoredState) {
  // The flag is stored before the card exists, so the card must take its first state, content
  // visibility and chevron angle from the store.
  defaults_->setBool("section-expanded-Background", false);
  auto background = card("Background");
  EXPECT_FALSE(background->isExpanded());
  EXPECT_FALSE(background->content()->isVisibleTo(background.get()));
  EXPECT_EQ(background->chevronRotation(), 0);
}

// What a screen reader is told of the card: a group named by its title, and a header button named
// by the title as written (capitals and ampersand as the user wrote them, no mnemonic) whose
// expanded or collapsed state follows the card, and whose "press" opens and closes it.
TEST_F(ControlSectionTest, AScreenReaderHearsTheCardAsANamedGroupWhoseHeaderSaysWhetherItIsOpen) {
  auto focus = card(QStringLiteral("Focus & Framing"));
  QAccessibleInterface* group = QAccessible::queryAccessibleInterface(focus.get());
  QAccessibleInterface* header = QAccessible::queryAccessibleInterface(focus->header());
  ASSERT_TRUE(group && header);
  EXPECT_EQ(group->role(), QAccessible::Grouping);
  EXPECT_EQ(group->text(QAccessible::Name), "Focus & Framing");
  EXPECT_EQ(header->role(), QAccessible::Button);
  EXPECT_EQ(header->text(QAccessible::Name), "Focus & Framing");
  ASSERT_TRUE(header->actionInterface());
  // Each pass checks the states, then presses, so the checks see open, closed, open; the last
  // press closes the card unchecked.
  for (bool expanded : {true, false, true}) {
    SCOPED_TRACE(expanded ? "open" : "closed");
    EXPECT_EQ(focus->isExpanded(), expanded);
    EXPECT_TRUE(header->state().expandable);
    EXPECT_EQ(header->state().expanded, expanded);
    EXPECT_EQ(header->state().collapsed, !expanded);
    header->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  }
}

// A screen reader hears a card open and close as it happens: its header's expanded and collapsed
// states reach AT-SPI (Qt's bridge drops them) at every change, however it comes, from the header
// of every card with that title, and never without a change.
TEST_F(ControlSectionTest, OpeningAndClosingACardReachesAScreenReaderAsItHappens) {
  // An empty error means the test bus is listening for AT-SPI state changes; otherwise the test
  // stops here.
  desktop::AtSpiTestBus bus;
  ASSERT_EQ(bus.error(), QString());
  auto eq = card("Voice EQ");
  auto cameraSave = card("Save Current Setup as Preset");
  auto micSave = card("Save Current Setup as Preset");
  using Change = desktop::AtSpiTestBus::StateChange;
  // The expected events, per card in the given order: expanded, then collapsed, each sent from
  // that card's header path.
  auto heard = [](const std::vector<ControlSection*>& cards, bool open) {
    std::vector<Change> changes;
    for (ControlSection* c : cards) {
      const QString path = desktop::AccessibleStates::atSpiPath(c->header());
      changes.push_back({path, "expanded", open, path});
      changes.push_back({path, "collapsed", !open, path});
    }
    return changes;
  };
  QAccessibleActionInterface* press = QAccessible::queryAccessibleInterface(eq->header())->actionInterface();
  ASSERT_TRUE(press);
  // Each step runs on a cleared bus, and an empty expected list means no event may arrive at all.
  struct Step {
    const char* what;
    std::function<void()> act;
    std::vector<Change> expected;
  } steps[] = {
      {"a click closes", [&] { QTest::mouseClick(eq->header(), Qt::LeftButton); }, heard({eq.get()}, false)},
      {"the header's action opens", [&] { press->doAction(QAccessibleActionInterface::pressAction()); },
       heard({eq.get()}, true)},
      {"the keyboard closes",
       [&] {
         eq->header()->setFocus();
         QTest::keyClick(eq->header(), Qt::Key_Space);
       },
       heard({eq.get()}, false)},
      {"an open card told to open", [&] { cameraSave->setExpanded(true); }, {}},
      {"cards sharing a title", [&] { cameraSave->toggle(); }, heard({cameraSave.get(), micSave.get()}, false)},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    bus.clear();
    step.act();
    bus.waitFor(step.expected.size());
    // After the expected count arrives, a second, bounded wait for one more event gives a stray
    // event time to show up before the comparison.
    bus.waitFor(step.expected.size() + 1, 200);  // and nothing more
    EXPECT_EQ(bus.received(), step.expected);
  }
}

// A card that closes while the focus is inside it (a screen reader's action on its header, or a
// card of the same title closing) keeps the focus on its own header, not the next card's; a focus
// outside the card stays where it is.
TEST_F(ControlSectionTest, ACardClosedWithTheFocusInsideGivesTheFocusToItsHeader) {
  // The cards sit in a shown, active window, so setFocus and focus moves take effect as they would
  // for a user.
  QWidget window;
  auto* rows = new QVBoxLayout(&window);
  auto* play = new QPushButton("Play the take");
  auto* micCheck = new ControlSection("Mic Check", play, &window);
  auto* innerButton = new QPushButton("Auto");
  auto* inner = new QWidget;
  (new QVBoxLayout(inner))->addWidget(new ControlSection("Exposure", innerButton));
  auto* hardware = new ControlSection("Camera Hardware (UVC)", inner, &window);
  auto* virtualMic = new ControlSection("Virtual Mic", new QPushButton("Install"), &window);
  for (QWidget* w : {static_cast<QWidget*>(micCheck), static_cast<QWidget*>(hardware), static_cast<QWidget*>(virtualMic)}) {
    rows->addWidget(w);
  }
  window.show();
  QApplication::setActiveWindow(&window);
  struct Case {
    const char* what;
    QWidget* focused;
    ControlSection* closing;
    QWidget* focusAfter;
  } cases[] = {
      {"the take's play button", play, micCheck, micCheck->header()},
      {"a nested card's control", innerButton, hardware, hardware->header()},
      {"a control of another card", virtualMic->content(), micCheck, virtualMic->content()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both cards are reopened before each case, since the previous case left one of them closed.
    for (ControlSection* card : {micCheck, hardware}) card->setExpanded(true);
    c.focused->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), c.focused);
    // Closing through the accessible press action, not a click, leaves the focus where the case
    // put it until the card itself moves it.
    QAccessible::queryAccessibleInterface(c.closing->header())->actionInterface()->doAction(
        QAccessibleActionInterface::pressAction());
    ASSERT_FALSE(c.closing->isExpanded());
    // The class name printed on failure tells which widget took the focus instead.
    EXPECT_EQ(QApplication::focusWidget(), c.focusAfter) << QApplication::focusWidget()->metaObject()->className();
  }
}

}  // namespace
}  // namespace orvella
