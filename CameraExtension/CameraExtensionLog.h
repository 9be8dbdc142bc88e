#pragma once
// The extension's logger: subsystem "dev.tessaly.orvella.cameraext", category "Provider".
#include "platform/oslog/OSLog.h"

namespace orvella {

const OSLog& cameraExtensionLog();

}  // namespace orvella
