#pragma once
// The software updater: once started, it can run user-initiated checks of its feed and tells
// observers whether a check may be started now (not before it is started, not while a check or
// its outcome is still on screen). With no feed location configured a check finds the program up
// to date.
//
// Main thread only. Observers are called synchronously when the value changes (and once at
// registration when asked), on the main thread.
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/update/FeedSource.h"
#include "platform/update/UserDriver.h"

namespace orvella::update {

struct UpdaterConfiguration {
  std::string feedLocation;    // a file path, a file:// URL or an http(s) URL; empty: none
  std::string currentVersion;  // this program's version
  std::shared_ptr<FeedSource> feedSource;
  std::shared_ptr<UserDriver> userDriver;
};

// Keeps an observation alive; destroying it (or cancel()) ends it. Outliving the updater is safe.
class Observation {
 public:
  Observation() = default;
  explicit Observation(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  ~Observation() { cancel(); }
  Observation(Observation&& o) noexcept : cancel_(std::exchange(o.cancel_, nullptr)) {}
  Observation& operator=(Observation&& o) noexcept {
    if (this != &o) {
      cancel();
      cancel_ = std::exchange(o.cancel_, nullptr);
    }
    return *this;
  }
  void cancel() {
    if (auto c = std::exchange(cancel_, nullptr)) c();
  }

 private:
  std::function<void()> cancel_;
};

class Updater {
 public:
  explicit Updater(UpdaterConfiguration configuration);
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  void start();
  bool isStarted() const;

  bool canCheckForUpdates() const;
  // `initial`: also call the observer once now with the current value.
  [[nodiscard]] Observation observeCanCheckForUpdates(std::function<void(bool)> observer, bool initial);

  // Starts a user-initiated check; does nothing while canCheckForUpdates() is false.
  void checkForUpdates();

  const UpdaterConfiguration& configuration() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace orvella::update
