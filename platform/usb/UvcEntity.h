#pragma once
// The entities of a USB Video Class function whose controls the program drives.
namespace orvella::usb {

enum class UvcEntity { cameraTerminal, processingUnit };

}  // namespace orvella::usb
