// The camera extension's process: publishes the provider and runs until the system ends it. Where
// a PipeWire session runs, "Orvella Camera" is also a camera of that session.
#include "CameraExtension/CameraExtensionLog.h"
#include "CameraExtension/CameraExtensionPipeWireNode.h"
#include "CameraExtension/CameraExtensionProvider.h"
#include "platform/runtime/MainLoop.h"

int main() {
  using namespace orvella;
  // Kept for the life of the process.
  static auto* providerSource = new CameraExtensionProviderSource(std::nullopt);
  MediaIOStatus status = MediaIOProvider::startService(providerSource->provider());
  if (!status.ok()) fatalError(cameraExtensionLog(), "CameraExtension: cannot start the service: " + status.description());
  std::string error;
  static auto pipewireCamera = CameraExtensionPipeWireNode::start(providerSource->provider(), &error);
  if (!pipewireCamera) cameraExtensionLog().info("Orvella Camera is not in PipeWire: %s", error.c_str());
  rt::MainLoop::shared()->run();
  return 0;
}
