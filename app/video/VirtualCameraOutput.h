#pragma once
// What the frame path needs of the virtual camera: the sink connection's send. The virtual
// camera manager provides it (its `sink`); the pipeline holds the manager weakly.
//
// Threads: send() is called on the capture queue "orvella.capture" and must not block; it drops
// the frame when the sink queue is full or no stream is connected.
#include "platform/video/PixelBuffer.h"

namespace orvella {

class VirtualCameraOutput {
 public:
  virtual ~VirtualCameraOutput() = default;
  virtual void send(const PixelBufferRef& buffer, MediaTime presentationTime) = 0;
};

}  // namespace orvella
