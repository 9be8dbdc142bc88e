/*
 * Keeps the process's one main-app login-item service in a function-local static, and creates the
 * autostart backend on first use unless another was installed.
 */
#include "platform/login/LoginItemService.h"

#include "platform/login/XdgAutostartLoginItem.h"

namespace orvella::login {
namespace {

std::shared_ptr<LoginItemService>& installed() {
  static std::shared_ptr<LoginItemService> service;
  return service;
}

}  // namespace

LoginItemService& LoginItemService::mainApp() {
  auto& service = installed();
  if (!service) service = std::make_shared<XdgAutostartLoginItem>();
  return *service;
}

// Installing null makes the next mainApp create the autostart backend again.
void LoginItemService::setMainApp(std::shared_ptr<LoginItemService> service) { installed() = std::move(service); }

}  // namespace orvella::login
