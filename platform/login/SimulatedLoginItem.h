#pragma once
// A login-item service for tests: registering sets the status to enabled and unregistering to
// not registered, unless the owner made that request fail (the status then stays). Counts the
// requests. Main thread only.
#include "platform/login/LoginItemService.h"

namespace orvella::login {

class SimulatedLoginItem final : public LoginItemService {
 public:
  explicit SimulatedLoginItem(LoginItemStatus status = LoginItemStatus::notRegistered) : status_(status) {}

  void setStatus(LoginItemStatus status) { status_ = status; }
  void setRegisterFails(bool fails) { registerFails_ = fails; }
  void setUnregisterFails(bool fails) { unregisterFails_ = fails; }
  int registerRequests() const { return registerRequests_; }
  int unregisterRequests() const { return unregisterRequests_; }

  LoginItemStatus status() const override { return status_; }
  bool registerApp() override {
    ++registerRequests_;
    if (registerFails_) return false;
    status_ = LoginItemStatus::enabled;
    return true;
  }
  bool unregisterApp() override {
    ++unregisterRequests_;
    if (unregisterFails_) return false;
    status_ = LoginItemStatus::notRegistered;
    return true;
  }

 private:
  LoginItemStatus status_;
  bool registerFails_ = false;
  bool unregisterFails_ = false;
  int registerRequests_ = 0;
  int unregisterRequests_ = 0;
};

}  // namespace orvella::login
