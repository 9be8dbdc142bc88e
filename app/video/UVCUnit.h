#pragma once
// The USB Video Class entity a control belongs to.

namespace orvella {

enum class UVCUnit { cameraTerminal, processingUnit };

}  // namespace orvella
