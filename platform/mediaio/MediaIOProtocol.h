#pragma once
// The media I/O socket protocol between a provider's process and its clients.
//
// Control messages travel over a Unix-domain SOCK_SEQPACKET socket, one message per packet, at
// most kMaxMessageBytes, each starting with its type and a request number. Frames travel as
// shared memory: a frame message names a slot of the receiver's table of mappings and carries the
// memory's descriptor only when that slot is to change, so a pool's buffers cross once and are
// reused afterwards; no pixel is copied. The sender keeps each frame's buffer until the receiver
// reports it released.
//
//   client -> provider                      provider -> client
//   hello {version}                         reply {request, status, payload}
//   getProperties {object, properties}      frame {stream, token, frame ref, timing, flags, host time} [+fd]
//   setProperties {object, values}          sinkDequeued {stream, token}
//   startStream {stream}                    released {token}
//   stopStream {stream}                     scheduledOutput {stream, sequence, host time}
//   enqueue {stream, token, frame ref, timing} [+fd]   propertiesChanged {object, values}
//   release {token}
//
// Every field read from a peer is checked (counts, lengths, slots, layouts); a message that fails
// a check ends the connection.
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/mediaio/MediaIOProviderDescription.h"
#include "platform/mediaio/MediaIOSession.h"
#include "platform/mediaio/MediaIOWireReader.h"
#include "platform/mediaio/MediaIOWireWriter.h"

namespace orvella {

enum class MediaIOMessageType : std::uint32_t {
  hello = 1,
  getProperties = 2,
  setProperties = 3,
  startStream = 4,
  stopStream = 5,
  enqueue = 6,
  release = 7,
  reply = 100,
  frame = 101,
  sinkDequeued = 102,
  released = 103,
  scheduledOutput = 104,
  propertiesChanged = 105,
};

inline constexpr std::uint32_t kMediaIOProtocolVersion = 1;
inline constexpr std::size_t kMediaIOMaxMessageBytes = 16384;
inline constexpr std::size_t kMediaIOMaxStringLength = 1024;
inline constexpr std::uint32_t kMediaIOMaxListCount = 64;
// Mappings a receiver keeps per connection and direction.
inline constexpr std::uint32_t kMediaIOFrameSlotCount = 16;

// Where a frame's pixels are: a slot of the receiver's table, the sender's identity of the
// memory (a slot reused without a descriptor must still hold that memory) and the layout.
struct MediaIOFrameRef {
  std::uint32_t slot = 0;
  std::uint64_t memoryID = 0;
  bool hasDescriptor = false;
  PixelBufferLayout layout;
};

struct MediaIOMessageHeader {
  MediaIOMessageType type = MediaIOMessageType::reply;
  std::uint32_t request = 0;
};

void writeHeader(MediaIOWireWriter& w, MediaIOMessageType type, std::uint32_t request);
std::optional<MediaIOMessageHeader> readHeader(MediaIOWireReader& r);

void writeStatus(MediaIOWireWriter& w, const MediaIOStatus& status);
MediaIOStatus readStatus(MediaIOWireReader& r);
void writePropertySet(MediaIOWireWriter& w, const MediaIOPropertySet& set);
MediaIOPropertySet readPropertySet(MediaIOWireReader& r);
void writePropertyValues(MediaIOWireWriter& w, const MediaIOPropertyValues& values);
MediaIOPropertyValues readPropertyValues(MediaIOWireReader& r);
void writeDescription(MediaIOWireWriter& w, const MediaIOProviderDescription& d);
MediaIOProviderDescription readDescription(MediaIOWireReader& r);
void writeMediaTime(MediaIOWireWriter& w, const MediaTime& t);
MediaTime readMediaTime(MediaIOWireReader& r);
void writeFrameRef(MediaIOWireWriter& w, const MediaIOFrameRef& f);
MediaIOFrameRef readFrameRef(MediaIOWireReader& r);
// The part both frame messages (enqueue, frame) share: stream, token, where the image is (when
// the sample has one) and the sample's timing.
struct MediaIOFrameMessage {
  std::uint32_t stream = 0;
  std::uint64_t token = 0;
  std::optional<MediaIOFrameRef> image;
  VideoSampleBuffer timing;  // without its image
};
void writeFrameMessage(MediaIOWireWriter& w, std::uint32_t stream, std::uint64_t token, const MediaIOFrameRef* image,
                       const VideoSampleBuffer& sample);
MediaIOFrameMessage readFrameMessage(MediaIOWireReader& r);

}  // namespace orvella
