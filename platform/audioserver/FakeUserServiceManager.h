#pragma once
// A user service manager for tests: it runs or not, refuses to start units when told to, keeps
// the units it was asked to start as active, and records every request. Tests only.
#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audioserver/UserServiceManager.h"

namespace orvella::audioserver {

class FakeUserServiceManager final : public UserServiceManager {
 public:
  explicit FakeUserServiceManager(bool available = true) : available_(available) {}

  // What enableAndStart answers from now on; none: it starts the unit.
  void refuse(std::optional<std::string> answer) {
    std::lock_guard lock(mutex_);
    refusal_ = std::move(answer);
  }
  // Every request, as "daemon-reload", "is-active UNIT", "enable --now UNIT", "reload UNIT".
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  bool available() override { return available_; }
  std::optional<std::string> reloadUnitFiles() override {
    record("daemon-reload");
    return std::nullopt;
  }
  bool isActive(const std::string& unit) override {
    record("is-active " + unit);
    std::lock_guard lock(mutex_);
    return std::find(active_.begin(), active_.end(), unit) != active_.end();
  }
  std::optional<std::string> enableAndStart(const std::string& unit) override {
    record("enable --now " + unit);
    std::lock_guard lock(mutex_);
    if (refusal_) return refusal_;
    active_.push_back(unit);
    return std::nullopt;
  }
  std::optional<std::string> reload(const std::string& unit) override {
    record("reload " + unit);
    return std::nullopt;
  }

 private:
  void record(std::string request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
  }

  const bool available_;
  mutable std::mutex mutex_;
  std::optional<std::string> refusal_;
  std::vector<std::string> active_;
  std::vector<std::string> requests_;
};

}  // namespace orvella::audioserver
