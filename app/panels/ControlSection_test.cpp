#include "app/panels/ControlSection.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QCoreApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "platform/defaults/DefaultsStore.h"

namespace orvella {
namespace {

class ControlSectionTest : public ::testing::Test {
 protected:

  void SetUp() override {
    defaults_ = std::make_shared<MemoryDefaults>();
    DefaultsStore::setStandard(defaults_);
  }
  void TearDown() override { DefaultsStore::setStandard(std::make_shared<MemoryDefaults>()); }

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

  QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(2, header->height() / 2));
  EXPECT_TRUE(eq->isExpanded());
  EXPECT_TRUE(defaults_->boolForKey("section-expanded-Voice EQ"));
}

TEST_F(ControlSectionTest, ShowsTheTitleInCapitals) {
  auto eq = card("Look — applies to Orvella output");
  auto* header = qobject_cast<QAbstractButton*>(eq->header());
  ASSERT_TRUE(header);
  EXPECT_EQ(header->text(), QString("LOOK — APPLIES TO ORVELLA OUTPUT"));
  EXPECT_EQ(ControlSection::storageKey(eq->title()), "section-expanded-Look — applies to Orvella output");
}

TEST_F(ControlSectionTest, CardsWithOneTitleShareTheirFlagAtOnce) {
  auto cameraSave = card("Save Current Setup as Preset");
  auto micSave = card("Save Current Setup as Preset");
  auto other = card("Voice EQ");
  cameraSave->toggle();
  EXPECT_FALSE(micSave->isExpanded());
  EXPECT_FALSE(micSave->content()->isVisibleTo(micSave.get()));
  EXPECT_TRUE(other->isExpanded());
}

TEST_F(ControlSectionTest, ClosingAnOuterCardLeavesNestedCardsFlagsAlone) {
  defaults_->setBool("section-expanded-White Balance", false);
  auto* inner = new QWidget;
  auto* exposure = new ControlSection("Exposure", new QLabel("e"), inner);
  auto* balance = new ControlSection("White Balance", new QLabel("w"), inner);
  auto outer = card("Camera Hardware (UVC)", inner);
  EXPECT_TRUE(exposure->content()->isVisibleTo(outer.get()));
  EXPECT_FALSE(balance->content()->isVisibleTo(balance));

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
  for (int width : {150, 220, 356}) {
    column.resize(width, 600);
    column.show();
    QCoreApplication::processEvents();
    EXPECT_GE(content->height(), content->heightForWidth(content->width())) << "width " << width;
    EXPECT_GE(caption->height(), caption->heightForWidth(caption->width())) << "width " << width;
  }
}

TEST_F(ControlSectionTest, ANewCardShowsTheStoredState) {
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
  for (bool expanded : {true, false, true}) {
    SCOPED_TRACE(expanded ? "open" : "closed");
    EXPECT_EQ(focus->isExpanded(), expanded);
    EXPECT_TRUE(header->state().expandable);
    EXPECT_EQ(header->state().expanded, expanded);
    EXPECT_EQ(header->state().collapsed, !expanded);
    header->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  }
}

}  // namespace
}  // namespace orvella
