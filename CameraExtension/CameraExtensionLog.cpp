/*
 * Keeps the extension's logger in a function-local static, built once on first use.
 */
#include "CameraExtension/CameraExtensionLog.h"

namespace orvella {

const OSLog& cameraExtensionLog() {
  static const OSLog log("dev.tessaly.orvella.cameraext", "Provider");
  return log;
}

}  // namespace orvella
