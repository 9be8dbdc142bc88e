#pragma once
// The kinds of video capture device a discovery session asks for.
namespace orvella {

enum class VideoCaptureDeviceType {
  external,               // USB webcams and cameras published by camera extensions
  builtInWideAngleCamera,
  continuityCamera,
};

}  // namespace orvella
