#pragma once
// A camera of the PipeWire session: a video source node (media.class "Video/Source", media.role
// "Camera") that shows the frames handed to it ('420v' buffers). It offers what camera clients ask
// for (CameraFormatOffer.h): NV12, I420 and YUY2, at the size of the frames sent and smaller
// common sizes of its shape and 640 x 480, at 30 and 15 frames a second. Watchers share one
// format: the first one's choice, produced from each frame only while someone watches (NV12 at
// the frames' own size is a row copy; other formats and sizes are converted and scaled on the
// image layer, YCbCrPicture.h). At 15 frames a second every frame that comes less than 1/15 s
// after the last one shown is skipped. A client whose request cannot be met (a format, size or
// rate not offered, or, while someone watches, none of the format being watched) is told so at
// once, with what it can have (PipeWireNodeLinks.h), instead of waiting for ever.
// A watcher keeps the format and size it started with (its clients cannot follow a format change
// in the middle of a stream): frames of another size are fitted into it, and the new size is
// offered once nobody watches. The node drives its graph: each frame sent while some client
// watches runs one graph cycle at once, so watchers get the frames at the sender's pace. Someone
// watches exactly while a client is linked (the stream is STREAMING); the owner hears of every
// change on its queue.
//
// Threads: make and destroy off the connection's loop and data threads. send() from any other
// thread; it takes the loop lock, under which the frame is written into a PipeWire buffer (the
// stream's process runs inside the trigger, or on the loop thread when another driver drives).
// `latest_`, the offered size, the negotiated format, the picture writer and the stream are
// guarded by the loop lock.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/image/YCbCrPicture.h"
#include "platform/pipewire/PipeWireConnection.h"
#include "platform/pipewire/PipeWireNodeLinks.h"
#include "platform/runtime/Dispatch.h"
#include "platform/video/PixelBuffer.h"

namespace orvella::pipewire {

class PipeWireVideoSource {
 public:
  struct Description {
    std::string name;         // node.name
    std::string description;  // node.description
    int width = 1920;         // offered until the first frame
    int height = 1080;
    // A camera ("Video/Source", media.role "Camera") unless another media class is given; a node
    // of another class has no media type and no role (see CameraExtensionPipeWireNode.h).
    std::string mediaClass = kCameraClass;
    // A client's link (the link's id) to the node failed in PipeWire (on the loop thread, lock
    // held): true when the owner takes the client elsewhere or tells it itself, else the client is
    // told (PipeWireNodeLinks.h).
    std::function<bool(std::uint32_t clientNode, std::uint32_t link)> linkFailed;
    // The node has no format any more (suspended once its last watcher left): a client that
    // states no format can be linked to it again. On the loop thread, lock held.
    std::function<void()> formatCleared;
  };
  static constexpr const char* kCameraClass = "Video/Source";
  using WatchedChanged = std::function<void(bool watched)>;

  static std::unique_ptr<PipeWireVideoSource> make(std::shared_ptr<PipeWireConnection> connection, Description description,
                                                   rt::DispatchQueue queue, WatchedChanged watchedChanged,
                                                   std::string* error = nullptr);
  ~PipeWireVideoSource();
  PipeWireVideoSource(const PipeWireVideoSource&) = delete;
  PipeWireVideoSource& operator=(const PipeWireVideoSource&) = delete;

  // Shows `frame` from now on; `presentationNanoseconds` is its time stamp for the watchers.
  // Frames of another format are ignored.
  void send(const PixelBufferRef& frame, std::uint64_t presentationNanoseconds);
  // Offers frames of this size from now on (at once while nobody watches, else when the last
  // watcher has gone). send() does it for every frame of another size.
  void offer(int width, int height);
  bool watched() const { return watched_.load(); }
  // False once the session closed the connection: the node is gone from it.
  bool connected() const { return connection_->isConnected(); }
  // Frames that reached a watcher.
  std::uint64_t framesDelivered() const { return delivered_.load(); }
  // The node's id in the session (SPA_ID_INVALID until it has one, or once the session is gone).
  std::uint32_t nodeID() const { return nodeID_.load(); }
  // Clients told that what they asked for is not offered.
  std::uint64_t requestsRefused() const;
  // Whether the node's port has a format (from a watcher's link until the node is suspended).
  bool hasFormat() const { return hasFormat_.load(); }
  // Whether the session gave the node its place in the graph (its position and clock areas,
  // shared memory it sends when it takes the node in). A node without one never runs: linked, it
  // stays suspended and its watcher gets no frame.
  bool inGraph() const { return inGraph_.load(); }

 private:
  PipeWireVideoSource(std::shared_ptr<PipeWireConnection> connection, Description description, rt::DispatchQueue queue,
                      WatchedChanged watchedChanged);
  bool connect(std::string* error);
  static void onStateChanged(void* data, pw_stream_state old, pw_stream_state state, const char* error);
  static void onParamChanged(void* data, std::uint32_t id, const spa_pod* param);
  static void onIoChanged(void* data, std::uint32_t id, void* area, std::uint32_t size);
  static void onProcess(void* data);
  // Loop lock held.
  void offerLocked(int width, int height);
  void applyOfferLocked();
  // Publishes the offer afresh; with `clearFormat`, also a format without content in place of the
  // last one negotiated, once the node has none (PipeWire's V4L2 emulation would otherwise hand
  // every later V4L2 application that stale format, whatever size it asks for).
  void publishOfferLocked(bool clearFormat = false);
  // Suspends the node (its last client has gone).
  void suspendLocked();
  // Whether a frame of this time is shown at the negotiated rate.
  bool dueLocked(std::uint64_t presentationNanoseconds) const;
  void process();

  const std::shared_ptr<PipeWireConnection> connection_;
  const Description description_;
  const rt::DispatchQueue queue_;
  const WatchedChanged watchedChanged_;
  std::atomic<bool> watched_{false};
  std::atomic<std::uint64_t> delivered_{0};
  std::atomic<std::uint32_t> nodeID_{SPA_ID_INVALID};  // the stream's, copied at each state change
  std::atomic<bool> hasFormat_{false};
  std::atomic<bool> inGraph_{false};

  // Loop lock.
  pw_stream* stream_ = nullptr;
  spa_hook listener_{};
  int offeredWidth_ = 0, offeredHeight_ = 0;  // in the node's EnumFormat
  int wantedWidth_ = 0, wantedHeight_ = 0;    // to offer once nobody watches
  YCbCrPictureLayout negotiated_;              // bytes 0: none (suspended)
  std::vector<std::uint8_t> negotiatedParam_;  // the Format param, empty while none
  std::string negotiatedText_;                 // "NV12 at 1920x1080, 30 fps"
  std::uint64_t frameInterval_ = 0;            // ns, of the negotiated rate
  std::unique_ptr<YCbCrPictureWriter> writer_;  // for the latest frame's size and `negotiated_`
  std::unique_ptr<PipeWireNodeLinks> links_;
  PixelBufferRef latest_;
  std::uint64_t latestTime_ = 0;
  std::uint64_t shownTime_ = 0;  // of the last frame shown
  bool fresh_ = false;           // `latest_` not delivered yet
  std::uint64_t sequence_ = 0;
};

}  // namespace orvella::pipewire
