// The camera extension's process: publishes the provider and runs until the system ends it. Where
// a PipeWire session runs, "Orvella Camera" is also a camera of that session: published when the
// process starts, or as soon as a session answers later, and again when a session that went away
// (a restart of PipeWire) comes back. Where a v4l2loopback device is labelled "Orvella Camera",
// the camera's picture is written to it too, for the applications that open only V4L2 cameras.
#include <memory>
#include <string>

#include "CameraExtension/CameraExtensionLog.h"
#include "CameraExtension/CameraExtensionPipeWireNode.h"
#include "CameraExtension/CameraExtensionProvider.h"
#include "CameraExtension/CameraExtensionV4L2Output.h"
#include "platform/runtime/Dispatch.h"
#include "platform/runtime/MainLoop.h"

namespace {

using namespace orvella;

// How often a missing PipeWire camera is tried again.
constexpr double kPipeWireRetrySeconds = 2;

// Main queue only.
struct PipeWireCamera {
  std::unique_ptr<CameraExtensionPipeWireNode> node;
  std::string lastError;  // logged once until it changes

  void ensure(const std::shared_ptr<MediaIOProvider>& provider) {
    if (node && node->connected()) return;
    if (node) {
      cameraExtensionLog().info("%s", "the PipeWire session went away; Orvella Camera is published again when it answers");
      node.reset();
    }
    std::string error;
    node = CameraExtensionPipeWireNode::start(provider, &error);
    if (node) {
      lastError.clear();
    } else if (error != lastError) {
      cameraExtensionLog().info("Orvella Camera is not in PipeWire: %s", error.c_str());
      lastError = error;
    }
  }
};

}  // namespace

int main() {
  // Kept for the life of the process.
  static auto* providerSource = new CameraExtensionProviderSource(std::nullopt);
  MediaIOStatus status = MediaIOProvider::startService(providerSource->provider());
  if (!status.ok()) fatalError(cameraExtensionLog(), "CameraExtension: cannot start the service: " + status.description());
  static auto* pipewireCamera = new PipeWireCamera;
  pipewireCamera->ensure(providerSource->provider());
  static auto* retry = new rt::RepeatingTimer(rt::DispatchQueue::main(), rt::seconds(kPipeWireRetrySeconds),
                                              [] { pipewireCamera->ensure(providerSource->provider()); });
  retry->start();
  std::string error;
  static auto v4l2Output =
      CameraExtensionV4L2Output::start(providerSource->provider(), V4L2OutputDevices::system(), &error);
  if (!v4l2Output) cameraExtensionLog().error("Orvella Camera cannot be a V4L2 device: %s", error.c_str());
  rt::MainLoop::shared()->run();
  return 0;
}
