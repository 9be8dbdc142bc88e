#pragma once
// The device UIDs the camera extension publishes and the program looks for: the one contract
// both processes share (neither links the other, so it lives here).
namespace orvella::VirtualCameraDeviceUIDs {

// The camera other applications watch.
inline constexpr const char* camera = "OrvellaCameraDevice_UID";
// The hidden feeder device whose sink stream the program sends to.
inline constexpr const char* feeder = "OrvellaCameraFeeder_UID";

}  // namespace orvella::VirtualCameraDeviceUIDs
