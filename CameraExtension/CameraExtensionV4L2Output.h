#pragma once
// "Orvella Camera" as a V4L2 device, for the applications that open only V4L2 cameras: where the
// user has loaded v4l2loopback with the card label "Orvella Camera", the extension writes the
// camera's picture to it (V4L2LoopbackWriter.h), at the stream's active size. The device is
// looked for when the output starts and every 2 s while there is none, and again after it went
// away; while there is none nothing else happens (one log line says why).
//
// When the device is opened, the placeholder is written to it at once, so that applications list
// it as a camera (with exclusive_caps=1 the module offers the capture side only once a picture
// came). While a V4L2 application reads it, the output runs the camera's source stream as a
// client of the extension's own device (CameraExtensionLocalClient.h), so the camera is in use,
// and writes every frame the stream sends: the main program's, or the placeholder while none
// comes. Where the module reports its readers (v4l2loopback from 0.13), reading is that count
// being above 0; where it does not (Debian 12's 0.12.7), the open device counts as read all the
// time. For a new active size the device is opened again while nobody reads (where the module
// cannot say, at once): the module keeps the format while an application holds the device, the
// frames are fitted into it meanwhile, and the size is tried again every few seconds until the
// device takes it. The writer streams on the output side, so the module lets this program (or
// its next run) open the device again while applications read it.
//
// Threads: start and destroy on the main thread. Looking for the device, reader reports and size
// changes run on the output's serial queue "dev.tessaly.orvella.cameraext.v4l2"; frames on the
// media I/O layer's thread. `mutex_` guards the writer; it is held while a frame is written and
// never while the queue waits for anything.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "CameraExtension/CameraExtensionLocalClient.h"
#include "platform/runtime/Dispatch.h"
#include "platform/v4l2output/V4L2LoopbackWriter.h"

namespace orvella {

class CameraExtensionV4L2Output {
 public:
  static constexpr const char* kCardLabel = "Orvella Camera";
  static constexpr double kLookAgainSeconds = 2.0;
  static constexpr double kReaderPollSeconds = 0.1;

  // Null, with the reason in `error`, only when the extension's own camera cannot be watched; a
  // missing device is looked for later.
  static std::unique_ptr<CameraExtensionV4L2Output> start(const std::shared_ptr<MediaIOProvider>& provider,
                                                          std::shared_ptr<V4L2OutputDevices> devices,
                                                          std::string* error = nullptr);
  ~CameraExtensionV4L2Output();
  CameraExtensionV4L2Output(const CameraExtensionV4L2Output&) = delete;
  CameraExtensionV4L2Output& operator=(const CameraExtensionV4L2Output&) = delete;

  // The device written to, if any (its path).
  std::optional<std::string> devicePath() const;
  // Whether the output runs the camera's stream for a V4L2 reader.
  bool watching() const;

 private:
  explicit CameraExtensionV4L2Output(std::shared_ptr<V4L2OutputDevices> devices);
  // On queue_.
  void tick();
  void open(int width, int height);
  void close(const std::string& why);
  void setWatching(bool watching);
  void writePlaceholder();
  // Media I/O thread.
  void write(const PixelBufferRef& frame);

  const rt::DispatchQueue queue_{"dev.tessaly.orvella.cameraext.v4l2"};
  const std::shared_ptr<V4L2OutputDevices> devices_;
  std::unique_ptr<CameraExtensionLocalClient> client_;
  std::unique_ptr<rt::RepeatingTimer> timer_;

  mutable std::mutex mutex_;
  std::unique_ptr<V4L2LoopbackWriter> writer_;  // mutex_
  bool watching_ = false;                       // mutex_ (changed on queue_ only)

  // queue_ only.
  std::string lastReason_;   // logged once until it changes
  std::string lastWritten_;  // the device and format last logged, until it changes
  std::optional<rt::TimePoint> nextLook_;
  std::optional<rt::TimePoint> nextSizeTry_;  // when the device is opened again for the active size
  std::uint32_t readers_ = 0;                 // as last reported
};

}  // namespace orvella
