#pragma once
// Starting the application when the user logs in, for the application itself (the main app's
// login item). Two backends: XdgAutostartLoginItem (a Linux desktop: an autostart entry in the
// user's autostart folder) and SimulatedLoginItem (tests: its owner sets the status and which
// requests fail).
//
// Requests do not throw: they report whether they succeeded, and the caller reads status() again.
// Main thread only.
#include <memory>

namespace orvella::login {

enum class LoginItemStatus { notRegistered, enabled, requiresApproval, notFound };

class LoginItemService {
 public:
  virtual ~LoginItemService() = default;

  // The process's service for the application itself: the autostart entry until one is installed.
  static LoginItemService& mainApp();
  static void setMainApp(std::shared_ptr<LoginItemService> service);

  virtual LoginItemStatus status() const = 0;
  // Makes the application start at login; false when that failed.
  virtual bool registerApp() = 0;
  // Stops it starting at login; false when that failed.
  virtual bool unregisterApp() = 0;
};

}  // namespace orvella::login
