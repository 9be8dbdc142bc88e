/*
 * Tests the Updater against a feed source that answers only on demand and a driver that records
 * each call as a string. The driver also keeps the last cancel and acknowledgement callbacks, so a
 * test can play the user. The tests cover when checks may run, each outcome, cancellation and
 * results that arrive after the updater is gone. They also cover the controller's start flag and
 * StandardFeedSource reading real files in a temporary directory.
 */
#include "platform/update/Updater.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "platform/runtime/DeterministicLoop.h"
#include "platform/update/StandardFeedSource.h"
#include "platform/update/UpdaterController.h"

namespace orvella::update {
namespace {

// Answers fetches only when the test says so.
class ManualFeedSource final : public FeedSource {
 public:
  void fetch(const std::string& location, std::function<void(FeedResult)> done) override {
    locations.push_back(location);
    pending = std::move(done);
  }
  // Clears pending before calling it, so a callback that starts another fetch keeps its new
  // pending function.
  void answer(FeedResult result) { std::exchange(pending, nullptr)(std::move(result)); }
  std::vector<std::string> locations;
  std::function<void(FeedResult)> pending;
};

class RecordingDriver final : public UserDriver {
 public:
  void showCheckingForUpdates(std::function<void()> c) override {
    shown.push_back("checking");
    cancel = std::move(c);
  }
  void dismissCheckingForUpdates() override { shown.push_back("dismiss"); }
  void showUpToDate(const std::string& v, std::function<void()> a) override {
    shown.push_back("up to date " + v);
    ack = std::move(a);
  }
  void showUpdateFound(const FeedEntry& u, const std::string& v, std::function<void()> a) override {
    shown.push_back("found " + u.version + " over " + v);
    ack = std::move(a);
  }
  void showUpdateError(const std::string& m, std::function<void()> a) override {
    shown.push_back("error " + m);
    ack = std::move(a);
  }
  std::vector<std::string> shown;
  std::function<void()> cancel, ack;
};

class UpdaterTest : public ::testing::Test {
 protected:
  UpdaterConfiguration config(std::string feed) {
    // Every test runs as version 1.2.0 with the shared source and driver.
    return {std::move(feed), "1.2.0", source_, driver_};
  }
  std::shared_ptr<ManualFeedSource> source_ = std::make_shared<ManualFeedSource>();
  std::shared_ptr<RecordingDriver> driver_ = std::make_shared<RecordingDriver>();
};

TEST_F(UpdaterTest, CanCheckOnlyOnceStartedAndNotWhileACheckIsOnScreen) {
  Updater updater(config("https://updates.example/orvella.json"));
  std::vector<bool> seen;
  // With initial set, seen gets false before start().
  auto observation = updater.observeCanCheckForUpdates([&](bool v) { seen.push_back(v); }, true);
  updater.checkForUpdates();  // not started: nothing happens
  EXPECT_TRUE(driver_->shown.empty());

  updater.start();
  updater.checkForUpdates();
  EXPECT_FALSE(updater.canCheckForUpdates());
  updater.checkForUpdates();  // a second request while one runs is ignored
  EXPECT_EQ(source_->locations.size(), 1u);

  source_->answer(FeedText{R"({"version": "1.3.0"})"});
  // dismiss comes before the outcome because finish closes progress first.
  EXPECT_EQ(driver_->shown, (std::vector<std::string>{"checking", "dismiss", "found 1.3.0 over 1.2.0"}));
  EXPECT_FALSE(updater.canCheckForUpdates());  // the outcome is still shown
  driver_->ack();
  EXPECT_TRUE(updater.canCheckForUpdates());
  // The values are false at registration, true at start, false when the check begins and true
  // after the acknowledgement.
  EXPECT_EQ(seen, (std::vector<bool>{false, true, false, true}));
}

TEST_F(UpdaterTest, ReportsEachOutcomeOfTheFeed) {
  struct Case {
    FeedResult result;
    std::string shown;
  } cases[] = {
      {FeedText{"1.2"}, "up to date 1.2.0"},
      {FeedText{"1.1.9"}, "up to date 1.2.0"},
      {FeedText{"1.2.1\n"}, "found 1.2.1 over 1.2.0"},
      {FeedText{"<html>"}, "error The update information could not be read."},
      {FeedError{"offline"}, "error offline"},
  };
  for (auto& c : cases) {
    driver_->shown.clear();
    // Each case gets a fresh updater, while the source and driver are reused.
    Updater updater(config("feed"));
    updater.start();
    updater.checkForUpdates();
    source_->answer(c.result);
    // The recorded calls are checking, dismiss and then the outcome.
    ASSERT_EQ(driver_->shown.size(), 3u);
    EXPECT_EQ(driver_->shown[2], c.shown);
    driver_->ack();
    EXPECT_TRUE(updater.canCheckForUpdates());
  }
}

TEST_F(UpdaterTest, WithoutAFeedTheProgramIsUpToDate) {
  Updater updater(config(""));
  updater.start();
  updater.checkForUpdates();
  EXPECT_TRUE(source_->locations.empty());
  EXPECT_EQ(driver_->shown.back(), "up to date 1.2.0");
}

TEST_F(UpdaterTest, ACancelledCheckIgnoresItsLateResult) {
  Updater updater(config("feed"));
  updater.start();
  updater.checkForUpdates();
  // Cancelling dismisses progress and ends the session at once. The later answer then finds no
  // matching session and shows nothing.
  driver_->cancel();
  EXPECT_TRUE(updater.canCheckForUpdates());
  source_->answer(FeedText{"9.0"});
  EXPECT_EQ(driver_->shown, (std::vector<std::string>{"checking", "dismiss"}));
}

TEST_F(UpdaterTest, ResultsAfterTheUpdaterIsGoneAreDropped) {
  auto updater = std::make_unique<Updater>(config("feed"));
  auto observation = updater->observeCanCheckForUpdates([](bool) {}, false);
  updater->start();
  updater->checkForUpdates();
  // Destroying the updater leaves the pending callback with only a weak pointer, so the answer is
  // dropped.
  updater.reset();
  source_->answer(FeedText{"9.0"});
  observation.cancel();  // outliving the updater is safe
  EXPECT_EQ(driver_->shown, (std::vector<std::string>{"checking"}));
}

TEST(UpdaterControllerTest, StartsTheUpdaterWhenAsked) {
  // An empty configuration has no feed and no driver, so starting alone is what makes checks
  // possible.
  UpdaterController started(true, {});
  UpdaterController idle(false, {});
  EXPECT_TRUE(started.updater().canCheckForUpdates());
  EXPECT_FALSE(idle.updater().canCheckForUpdates());
}

TEST(StandardFeedSourceTest, ReadsLocalFeedsOffTheMainThreadAndRefusesOthers) {
  rt::DeterministicLoop loop;
  // The process id keeps parallel test runs from sharing a directory.
  const auto dir = std::filesystem::temp_directory_path() / ("orvella-feed-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "latest.txt") << "2.0.1\n";
  // Ten bytes over the limit, so the local read must refuse it.
  std::ofstream(dir / "big.txt") << std::string(kMaxFeedBytes + 10, '1');

  StandardFeedSource source;
  std::vector<FeedResult> results;
  auto collect = [&](FeedResult r) { results.push_back(std::move(r)); };
  source.fetch((dir / "latest.txt").string(), collect);
  source.fetch("file://" + (dir / "latest.txt").string(), collect);
  source.fetch((dir / "missing.txt").string(), collect);
  source.fetch((dir / "big.txt").string(), collect);
  source.fetch(dir.string(), collect);
  source.fetch("ftp://example.org/feed", collect);
  EXPECT_TRUE(results.empty());  // never synchronously
  // Runs the queued file reads and then their main-queue deliveries.
  loop.runUntilIdle();

  ASSERT_EQ(results.size(), 6u);
  int texts = 0;
  for (auto& r : results) {
    if (auto* t = std::get_if<FeedText>(&r)) {
      EXPECT_EQ(t->text, "2.0.1\n");
      ++texts;
    }
  }
  // Only the path and the file URL of latest.txt give text. The missing file, the oversized file,
  // the directory and the ftp address each give an error.
  EXPECT_EQ(texts, 2);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orvella::update
