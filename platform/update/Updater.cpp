/*
 * Runs user-initiated update checks over a shared State. The Updater owns that State, and its
 * callbacks reach it only through weak pointers, so a late callback does nothing once the updater
 * is gone. Each check gets a session number, and results, cancellation and acknowledgement act
 * only while their number is still the running one. canCheck goes false when a check starts and
 * comes back when the user acknowledges or cancels, and observers hear each change.
 */
#include "platform/update/Updater.h"

#include <map>

namespace orvella::update {

struct Updater::State {
  UpdaterConfiguration config;
  bool started = false;
  bool canCheck = false;
  std::uint64_t session = 0;  // the running check's number; 0 when none runs
  std::uint64_t nextSession = 1;
  std::uint64_t nextObserver = 1;
  std::map<std::uint64_t, std::function<void(bool)>> observers;

  void setCanCheck(bool value) {
    if (canCheck == value) return;
    canCheck = value;
    // The count check skips observers removed during this round, and observers added during it are
    // not called.
    const auto snapshot = observers;  // an observer may cancel itself or another
    for (const auto& [id, observer] : snapshot) {
      if (observers.count(id)) observer(value);
    }
  }

  void endSession(std::uint64_t id) {
    // Ids of cancelled or finished checks are ignored, so a late or repeated acknowledgement
    // cannot end a newer check.
    if (session != id) return;
    session = 0;
    setCanCheck(started);
  }
};

Updater::Updater(UpdaterConfiguration configuration) : state_(std::make_shared<State>()) {
  state_->config = std::move(configuration);
  // An invalid version becomes "0", so compareVersions always gets valid input, and any valid feed
  // version above zero counts as newer.
  if (!isValidVersion(state_->config.currentVersion)) state_->config.currentVersion = std::string(1, '0');  // GCC 12 -Wrestrict misfires on = "0"
}

Updater::~Updater() = default;

void Updater::start() {
  if (state_->started) return;
  state_->started = true;
  // Enables checking unless a check is already running.
  state_->setCanCheck(state_->session == 0);
}

bool Updater::isStarted() const { return state_->started; }
bool Updater::canCheckForUpdates() const { return state_->canCheck; }
const UpdaterConfiguration& Updater::configuration() const { return state_->config; }

Observation Updater::observeCanCheckForUpdates(std::function<void(bool)> observer, bool initial) {
  // A null observer is not registered and gets an Observation that does nothing.
  if (!observer) return {};
  const std::uint64_t id = state_->nextObserver++;
  state_->observers.emplace(id, observer);
  if (initial) observer(state_->canCheck);
  return Observation([weak = std::weak_ptr<State>(state_), id] {
    if (auto state = weak.lock()) state->observers.erase(id);
  });
}

void Updater::checkForUpdates() {
  State& s = *state_;
  // This one test covers both not-started and already-running, which is why a second request is
  // ignored.
  if (!s.canCheck) return;
  const std::uint64_t id = s.nextSession++;
  s.session = id;
  s.setCanCheck(false);

  // The callbacks reach the driver through the state: a driver that kept a callback holding
  // itself would never be freed.
  std::weak_ptr<State> weak = state_;
  auto acknowledged = [weak, id] {
    if (auto state = weak.lock()) state->endSession(id);
  };
  auto finish = [weak, id, acknowledged](const FeedResult& result) {
    auto state = weak.lock();
    if (!state || state->session != id) return;  // cancelled, or the updater is gone
    auto driver = state->config.userDriver;
    // Progress is closed before any outcome is shown. With no driver, each branch simply ends the
    // session.
    if (driver) driver->dismissCheckingForUpdates();
    if (const auto* error = std::get_if<FeedError>(&result)) {
      if (driver) driver->showUpdateError(error->message, acknowledged);
      else state->endSession(id);
      return;
    }
    const auto entry = parseFeed(std::get<FeedText>(result).text);
    const std::string& current = state->config.currentVersion;
    if (!entry) {
      if (driver) driver->showUpdateError("The update information could not be read.", acknowledged);
      else state->endSession(id);
    } else if (compareVersions(entry->version, current) > 0) {
      if (driver) driver->showUpdateFound(*entry, current, acknowledged);
      else state->endSession(id);
    } else {
      if (driver) driver->showUpToDate(current, acknowledged);
      else state->endSession(id);
    }
  };

  if (auto driver = s.config.userDriver) {
    // Shown before fetching, because the fetch may call finish synchronously and finish's dismiss
    // must come after this show.
    driver->showCheckingForUpdates([weak, id] {
      auto state = weak.lock();
      if (!state || state->session != id) return;
      state->config.userDriver->dismissCheckingForUpdates();
      state->endSession(id);
    });
  }
  if (s.config.feedLocation.empty() || !s.config.feedSource) {
    // Nothing to compare against: this version is the newest one known.
    finish(FeedText{s.config.currentVersion});
    return;
  }
  s.config.feedSource->fetch(s.config.feedLocation, finish);
}

}  // namespace orvella::update
