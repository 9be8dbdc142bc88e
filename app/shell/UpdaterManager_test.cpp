/*
 * Tests UpdaterManager against a real UpdaterController with a HoldingDriver and a
 * DeterministicLoop, so main-queue deliveries land only when runUntilIdle runs. The tests cover
 * the value at creation, changes seen only after the loop runs, and deliveries made after
 * destruction being dropped.
 */
#include "app/shell/UpdaterManager.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "platform/runtime/DeterministicLoop.h"

namespace orvella {
namespace {

// Keeps every check on screen until the test acknowledges it.
class HoldingDriver final : public update::UserDriver {
 public:
  void showCheckingForUpdates(std::function<void()>) override {}
  void dismissCheckingForUpdates() override {}
  // Each outcome stores its acknowledgement, so the updater stays on that outcome until the test
  // calls ack.
  void showUpToDate(const std::string&, std::function<void()> a) override { ack = std::move(a); }
  void showUpdateFound(const update::FeedEntry&, const std::string&, std::function<void()> a) override { ack = std::move(a); }
  void showUpdateError(const std::string&, std::function<void()> a) override { ack = std::move(a); }
  std::function<void()> ack;
};

class UpdaterManagerTest : public ::testing::Test {
 protected:
  std::unique_ptr<update::UpdaterController> controller(bool started) {
    return std::make_unique<update::UpdaterController>(started, update::UpdaterConfiguration{"", "1.0", nullptr, driver_});
  }
  rt::DeterministicLoop loop_;
  std::shared_ptr<HoldingDriver> driver_ = std::make_shared<HoldingDriver>();
};

TEST_F(UpdaterManagerTest, HoldsTheUpdatersValueFromCreationOn) {
  UpdaterManager idle(controller(false));
  EXPECT_FALSE(idle.canCheck());  // before any observed value arrives
  loop_.runUntilIdle();
  // An updater that was not started reports false, and the initial observed value leaves it false.
  EXPECT_FALSE(idle.canCheck());

  UpdaterManager started(controller(true));
  EXPECT_TRUE(started.canCheck());
}

TEST_F(UpdaterManagerTest, FollowsTheUpdaterThroughTheMainQueue) {
  UpdaterManager manager(controller(true));
  QSignalSpy spy(&manager, &UpdaterManager::canCheckChanged);
  manager.checkForUpdates();
  EXPECT_TRUE(manager.canCheck());  // not inside the updater's call
  loop_.runUntilIdle();
  EXPECT_FALSE(manager.canCheck());
  manager.checkForUpdates();  // refused by the updater while the outcome is shown
  ASSERT_TRUE(driver_->ack);
  driver_->ack();
  loop_.runUntilIdle();
  EXPECT_TRUE(manager.canCheck());
  // Two changes: true to false once the check starts, then false to true after the
  // acknowledgement. The refused second check adds none.
  EXPECT_EQ(spy.count(), 2);
}

TEST_F(UpdaterManagerTest, ValuesArrivingAfterTheManagerIsGoneAreDropped) {
  auto manager = std::make_unique<UpdaterManager>(controller(true));
  manager->checkForUpdates();
  manager.reset();
  // The queued delivery still runs, but its QPointer is null, so it touches nothing.
  EXPECT_GT(loop_.runUntilIdle(), 0u);
}

}  // namespace
}  // namespace orvella
