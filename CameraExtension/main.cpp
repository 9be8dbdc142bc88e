// The camera extension's process: publishes the provider and runs until the system ends it.
#include "CameraExtension/CameraExtensionLog.h"
#include "CameraExtension/CameraExtensionProvider.h"
#include "platform/runtime/MainLoop.h"

int main() {
  using namespace orvella;
  // Kept for the life of the process.
  static auto* providerSource = new CameraExtensionProviderSource(std::nullopt);
  MediaIOStatus status = MediaIOProvider::startService(providerSource->provider());
  if (!status.ok()) fatalError(cameraExtensionLog(), "CameraExtension: cannot start the service: " + status.description());
  rt::MainLoop::shared()->run();
  return 0;
}
