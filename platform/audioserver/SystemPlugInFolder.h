#pragma once
// The system's audio plug-in folder: the audio server loads its drivers from here, and the
// program's driver installation puts OrvellaMic.driver here, owned by root. A system folder, so
// that the privileged copy never writes into a folder a user account controls.
namespace orvella::audioserver {

inline constexpr const char* kSystemPlugInFolder = "/usr/local/lib/orvella/Plug-Ins/HAL";

}  // namespace orvella::audioserver
