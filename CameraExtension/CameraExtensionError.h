#pragma once
// The errors the extension reports to the system: the domain names the error type, the code is
// the case's position.
#include "platform/mediaio/MediaIOStatus.h"

namespace orvella {

enum class CameraExtensionError { invalidFormatIndex = 0, noSinkClient = 1 };

inline MediaIOStatus makeStatus(CameraExtensionError error) {
  switch (error) {
    case CameraExtensionError::invalidFormatIndex:
      return MediaIOStatus("CameraExtension.CameraExtensionError", 0, "invalidFormatIndex");
    case CameraExtensionError::noSinkClient:
      return MediaIOStatus("CameraExtension.CameraExtensionError", 1, "noSinkClient");
  }
  return MediaIOStatus("CameraExtension.CameraExtensionError", -1, "unknown");
}

}  // namespace orvella
