/*
 * Encodes and decodes the fields of the control messages with the wire writer and reader. Each
 * writeX has a readX that reads the same fields in the same order, so a change to one side must be
 * made to the other as well. The readers record bad input in the reader, through invalidate() or
 * the reader's own checks. Callers then test ok() or atEnd() instead of trusting the returned
 * value. Loops over counted lists stop as soon as the reader has failed. Property values travel
 * tagged with a one-byte kind.
 */
#include "platform/mediaio/MediaIOProtocol.h"

namespace orvella {
namespace {

// These are the wire tags for each alternative of a property value, so their numbers are part of
// the protocol. No tag has the value 0, so a zero kind byte reaches the default case and fails the
// reader.
enum class ValueKind : std::uint8_t { integer = 1, real = 2, boolean = 3, text = 4, time = 5 };

}  // namespace

void writeHeader(MediaIOWireWriter& w, MediaIOMessageType type, std::uint32_t request) {
  w.u32(static_cast<std::uint32_t>(type));
  w.u32(request);
}

// The type is not checked here, so any 32-bit value is returned and the caller's dispatch decides
// what to do with it. The result is nullopt only when the reader failed while reading the two
// fields.
std::optional<MediaIOMessageHeader> readHeader(MediaIOWireReader& r) {
  MediaIOMessageHeader h;
  h.type = static_cast<MediaIOMessageType>(r.u32());
  h.request = r.u32();
  if (!r.ok()) return std::nullopt;
  return h;
}

void writeStatus(MediaIOWireWriter& w, const MediaIOStatus& status) {
  w.string(status.domain());
  w.i64(status.code());
  w.string(status.description());
}

// An empty domain reads back as success. A failed read also yields success, so the caller must
// still check the reader's state rather than the status.
MediaIOStatus readStatus(MediaIOWireReader& r) {
  std::string domain = r.string(kMediaIOMaxStringLength);
  std::int64_t code = r.i64();
  std::string description = r.string(kMediaIOMaxStringLength);
  if (!r.ok() || domain.empty()) return MediaIOStatus::success();
  return MediaIOStatus(std::move(domain), code, std::move(description));
}

void writePropertySet(MediaIOWireWriter& w, const MediaIOPropertySet& set) {
  w.u32(static_cast<std::uint32_t>(set.size()));
  for (auto p : set) w.u32(static_cast<std::uint32_t>(p));
}

// Duplicates collapse in the set, so three copies of one property come back as one entry. Any
// 32-bit value is accepted as a property.
MediaIOPropertySet readPropertySet(MediaIOWireReader& r) {
  MediaIOPropertySet set;
  const std::uint32_t n = r.count(kMediaIOMaxListCount);
  for (std::uint32_t i = 0; i < n && r.ok(); ++i) set.insert(static_cast<MediaIOProperty>(r.u32()));
  return set;
}

void writeMediaTime(MediaIOWireWriter& w, const MediaTime& t) {
  w.i64(t.value);
  w.i32(t.timescale);
}

// A negative timescale fails the reader, but zero is let through. The time is returned either way.
MediaTime readMediaTime(MediaIOWireReader& r) {
  MediaTime t;
  t.value = r.i64();
  t.timescale = r.i32();
  if (t.timescale < 0) r.invalidate();
  return t;
}

// Each entry is the property, a kind byte, then the value, and a Boolean takes a single byte of 0
// or 1. The final else is reached only by MediaTime, the one variant alternative left.
void writePropertyValues(MediaIOWireWriter& w, const MediaIOPropertyValues& values) {
  w.u32(static_cast<std::uint32_t>(values.size()));
  for (const auto& [p, v] : values) {
    w.u32(static_cast<std::uint32_t>(p));
    if (auto* i = std::get_if<std::int64_t>(&v)) {
      w.u8(static_cast<std::uint8_t>(ValueKind::integer));
      w.i64(*i);
    } else if (auto* d = std::get_if<double>(&v)) {
      w.u8(static_cast<std::uint8_t>(ValueKind::real));
      w.f64(*d);
    } else if (auto* b = std::get_if<bool>(&v)) {
      w.u8(static_cast<std::uint8_t>(ValueKind::boolean));
      w.u8(*b ? 1 : 0);
    } else if (auto* s = std::get_if<std::string>(&v)) {
      w.u8(static_cast<std::uint8_t>(ValueKind::text));
      w.string(*s);
    } else {
      w.u8(static_cast<std::uint8_t>(ValueKind::time));
      writeMediaTime(w, std::get<MediaTime>(v));
    }
  }
}

// A repeated property keeps its last value, because each entry assigns into the map. An unknown
// kind byte fails the reader, which also stops the loop before the next entry.
MediaIOPropertyValues readPropertyValues(MediaIOWireReader& r) {
  MediaIOPropertyValues values;
  const std::uint32_t n = r.count(kMediaIOMaxListCount);
  for (std::uint32_t i = 0; i < n && r.ok(); ++i) {
    auto p = static_cast<MediaIOProperty>(r.u32());
    switch (static_cast<ValueKind>(r.u8())) {
      case ValueKind::integer: values[p] = r.i64(); break;
      case ValueKind::real: values[p] = r.f64(); break;
      case ValueKind::boolean: values[p] = r.u8() != 0; break;
      case ValueKind::text: values[p] = r.string(kMediaIOMaxStringLength); break;
      case ValueKind::time: values[p] = readMediaTime(r); break;
      default: r.invalidate();
    }
  }
  return values;
}

void writeDescription(MediaIOWireWriter& w, const MediaIOProviderDescription& d) {
  w.u32(static_cast<std::uint32_t>(d.devices.size()));
  for (const auto& dev : d.devices) {
    w.u32(dev.objectID);
    w.string(dev.deviceID);
    w.string(dev.uid);
    w.string(dev.name);
    w.u32(static_cast<std::uint32_t>(dev.streams.size()));
    for (const auto& s : dev.streams) {
      w.u32(s.objectID);
      w.string(s.streamID);
      w.string(s.name);
      w.u32(static_cast<std::uint32_t>(s.direction));
      w.u32(static_cast<std::uint32_t>(s.clockType));
      w.u32(static_cast<std::uint32_t>(s.formats.size()));
      for (const auto& f : s.formats) {
        w.u32(static_cast<std::uint32_t>(f.formatDescription.pixelFormat));
        w.i32(f.formatDescription.width);
        w.i32(f.formatDescription.height);
        writeMediaTime(w, f.maxFrameDuration);
        writeMediaTime(w, f.minFrameDuration);
        w.u32(static_cast<std::uint32_t>(f.validFrameDurations.size()));
        for (const auto& t : f.validFrameDurations) writeMediaTime(w, t);
      }
    }
  }
}

// Lists here are read with tighter count() limits than kMediaIOMaxListCount: 16 devices, 16
// streams per device, 32 formats per stream and 16 valid durations per format. Entries are
// appended even when the reader has just failed, so the description means something only while the
// reader is still ok.
MediaIOProviderDescription readDescription(MediaIOWireReader& r) {
  MediaIOProviderDescription d;
  const std::uint32_t devices = r.count(16);
  for (std::uint32_t i = 0; i < devices && r.ok(); ++i) {
    MediaIODeviceDescription dev;
    dev.objectID = r.u32();
    dev.deviceID = r.string(kMediaIOMaxStringLength);
    dev.uid = r.string(kMediaIOMaxStringLength);
    dev.name = r.string(kMediaIOMaxStringLength);
    const std::uint32_t streams = r.count(16);
    for (std::uint32_t j = 0; j < streams && r.ok(); ++j) {
      MediaIOStreamDescription s;
      s.objectID = r.u32();
      s.streamID = r.string(kMediaIOMaxStringLength);
      s.name = r.string(kMediaIOMaxStringLength);
      const std::uint32_t direction = r.u32();
      // Only 0 (source) and 1 (sink) are valid. The cast still runs, but the failed reader marks
      // the whole description bad.
      if (direction > 1) r.invalidate();
      s.direction = static_cast<MediaIOStreamDirection>(direction);
      const std::uint32_t clock = r.u32();
      if (clock > 2) r.invalidate();
      s.clockType = static_cast<MediaIOClockType>(clock);
      const std::uint32_t formats = r.count(32);
      for (std::uint32_t k = 0; k < formats && r.ok(); ++k) {
        MediaIOStreamFormat f;
        f.formatDescription.pixelFormat = static_cast<PixelFormat>(r.u32());
        f.formatDescription.width = r.i32();
        f.formatDescription.height = r.i32();
        f.maxFrameDuration = readMediaTime(r);
        f.minFrameDuration = readMediaTime(r);
        const std::uint32_t valid = r.count(16);
        for (std::uint32_t m = 0; m < valid && r.ok(); ++m) f.validFrameDurations.push_back(readMediaTime(r));
        s.formats.push_back(std::move(f));
      }
      dev.streams.push_back(std::move(s));
    }
    d.devices.push_back(std::move(dev));
  }
  return d;
}

void writeFrameRef(MediaIOWireWriter& w, const MediaIOFrameRef& f) {
  w.u32(f.slot);
  w.u64(f.memoryID);
  w.u8(f.hasDescriptor ? 1 : 0);
  const PixelBufferLayout& l = f.layout;
  w.u32(static_cast<std::uint32_t>(l.format));
  w.i32(l.width);
  w.i32(l.height);
  w.i32(l.planeCount);
  for (const auto& p : l.planes) {
    w.u64(p.offset);
    w.u64(p.bytesPerRow);
    w.i32(p.width);
    w.i32(p.height);
    w.i32(p.bytesPerSample);
  }
  w.u64(l.totalBytes);
}

MediaIOFrameRef readFrameRef(MediaIOWireReader& r) {
  MediaIOFrameRef f;
  f.slot = r.u32();
  // The slot indexes the receiver's table of kMediaIOFrameSlotCount mappings, so a slot of 16 or
  // more fails the reader.
  if (f.slot >= kMediaIOFrameSlotCount) r.invalidate();
  f.memoryID = r.u64();
  const std::uint8_t hasDescriptor = r.u8();
  if (hasDescriptor > 1) r.invalidate();
  f.hasDescriptor = hasDescriptor == 1;
  PixelBufferLayout& l = f.layout;
  l.format = static_cast<PixelFormat>(r.u32());
  l.width = r.i32();
  l.height = r.i32();
  l.planeCount = r.i32();
  // Every entry of the plane array is read, whatever planeCount says, to match writeFrameRef,
  // which writes them all.
  for (auto& p : l.planes) {
    p.offset = r.u64();
    p.bytesPerRow = r.u64();
    p.width = r.i32();
    p.height = r.i32();
    p.bytesPerSample = r.i32();
  }
  l.totalBytes = r.u64();
  // The layout is checked against the memory when the frame is mapped; here only its shape.
  if (l.planeCount < 1 || l.planeCount > 2) r.invalidate();
  return f;
}

// This writes only the part shared by enqueue and frame. The frame message's extra trailing fields
// are appended by its caller.
void writeFrameMessage(MediaIOWireWriter& w, std::uint32_t stream, std::uint64_t token, const MediaIOFrameRef* image,
                       const VideoSampleBuffer& sample) {
  w.u32(stream);
  w.u64(token);
  w.u8(image ? 1 : 0);
  if (image) writeFrameRef(w, *image);
  writeMediaTime(w, sample.presentationTimeStamp);
  writeMediaTime(w, sample.duration);
  writeMediaTime(w, sample.decodeTimeStamp);
}

MediaIOFrameMessage readFrameMessage(MediaIOWireReader& r) {
  MediaIOFrameMessage m;
  m.stream = r.u32();
  m.token = r.u64();
  // The flag must be 0 or 1. The frame ref follows only when it is 1; otherwise the timing follows
  // the flag directly.
  const std::uint8_t hasImage = r.u8();
  if (hasImage > 1) r.invalidate();
  if (hasImage == 1) m.image = readFrameRef(r);
  m.timing.presentationTimeStamp = readMediaTime(r);
  m.timing.duration = readMediaTime(r);
  m.timing.decodeTimeStamp = readMediaTime(r);
  return m;
}

}  // namespace orvella
