/*
 * Translates typed property calls on one host object into the host's raw-byte calls and back.
 * Encoded turns a qualifier or value into the bytes the plug-in interface expects, creating a
 * string reference for strings and releasing it when the Encoded goes out of scope. decode picks a
 * type for returned bytes from the selector and the byte count. Every public call first locks the
 * weak host pointer and answers kAudioHardwareBadObjectError when the host is gone, and get asks
 * for the size before it fetches the data.
 */
#include "platform/audioserver/HostObjectProperties.h"

#include <cstring>
#include <vector>

#include "platform/audioserver/AudioServerHost.h"

namespace orvella::audioserver {

namespace {

hal::AudioObjectPropertyAddress toHal(const AudioObjectPropertyAddress& a) { return {a.selector, a.scope, a.element}; }

// These selectors carry a string reference, not text; decode treats them as strings only when
// exactly one reference's worth of bytes came back.
bool isStringProperty(AudioObjectPropertySelector s) {
  switch (s) {
    case fourCC("lnam"): case fourCC("lmod"): case fourCC("lmak"): case fourCC("snum"): case fourCC("fwvn"):
    case fourCC("buid"): case fourCC("uid "): case fourCC("muid"): case fourCC("rsrc"):
      return true;
  }
  return false;
}

// These selectors carry packed AudioObjectID arrays of any length, including zero.
bool isIDListProperty(AudioObjectPropertySelector s) {
  switch (s) {
    case fourCC("ownd"): case fourCC("box#"): case fourCC("dev#"): case fourCC("bdv#"): case fourCC("akin"):
    case fourCC("stm#"): case fourCC("ctrl"): case fourCC("dch2"):
      return true;
  }
  return false;
}

// Bytes as the plug-in interface passes them; a string becomes a reference that `owned` keeps.
class Encoded {
 public:
  // A null value yields no bytes, so size() is 0 and data() is null, which is how a missing
  // qualifier reaches the host. A variant alternative not listed below also yields no bytes.
  explicit Encoded(const AudioPropertyValue* value) {
    if (!value) return;
    if (const auto* s = std::get_if<std::string>(value)) {
      // The reference is kept in string_ so it lives as long as this object, past the host call
      // that reads these bytes; the bytes hold only the pointer value.
      string_ = hal::PlugInStringCreate(*s);
      append(&string_, sizeof string_);
    } else if (const auto* u = std::get_if<std::uint32_t>(value)) {
      append(u, sizeof *u);
    } else if (const auto* f = std::get_if<float>(value)) {
      append(f, sizeof *f);
    } else if (const auto* d = std::get_if<double>(value)) {
      append(d, sizeof *d);
    } else if (const auto* ids = std::get_if<std::vector<AudioObjectID>>(value)) {
      append(ids->data(), ids->size() * sizeof(AudioObjectID));
    } else if (const auto* f = std::get_if<AudioStreamBasicDescription>(value)) {
      // The raw struct has one more field than the typed one, and that field is written as 0.
      const hal::AudioStreamBasicDescription raw{f->sampleRate,      f->formatID,        f->formatFlags,
                                                 f->bytesPerPacket,  f->framesPerPacket, f->bytesPerFrame,
                                                 f->channelsPerFrame, f->bitsPerChannel, 0};
      append(&raw, sizeof raw);
    } else if (const auto* r = std::get_if<AudioValueRange>(value)) {
      append(r, sizeof *r);
    } else if (const auto* b = std::get_if<AudioPropertyBytes>(value)) {
      append(b->bytes.data(), b->bytes.size());
    }
  }
  ~Encoded() { hal::PlugInStringRelease(string_); }
  Encoded(const Encoded&) = delete;
  Encoded& operator=(const Encoded&) = delete;

  std::uint32_t size() const { return std::uint32_t(bytes_.size()); }
  // An empty encoding gives null rather than a pointer into an empty vector.
  const void* data() const { return bytes_.empty() ? nullptr : bytes_.data(); }

 private:
  void append(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    bytes_.insert(bytes_.end(), b, b + n);
  }
  std::vector<std::uint8_t> bytes_;
  hal::PlugInStringRef string_ = nullptr;
};

// memcpy rather than a cast because the byte buffer need not be aligned for T; the caller must
// make sure offset + sizeof(T) lies within the bytes.
template <class T>
T read(const std::vector<std::uint8_t>& bytes, std::size_t offset = 0) {
  T v;
  std::memcpy(&v, bytes.data() + offset, sizeof v);
  return v;
}

AudioPropertyValue decode(AudioObjectPropertySelector selector, const std::vector<std::uint8_t>& bytes) {
  const std::size_t n = bytes.size();
  if (isStringProperty(selector) && n == sizeof(hal::PlugInStringRef)) {
    const auto ref = read<hal::PlugInStringRef>(bytes);
    std::string text = ref ? std::string(ref->view()) : std::string();
    // The text has already been copied out, so the reference can be released here; a null
    // reference yields an empty string.
    hal::PlugInStringRelease(ref);  // the caller of GetPropertyData owns what it received
    return text;
  }
  if (isIDListProperty(selector)) {
    // A byte count that is not a multiple of the id size drops the trailing partial id; for
    // example, 10 bytes give 2 ids.
    std::vector<AudioObjectID> ids(n / sizeof(AudioObjectID));
    if (!ids.empty()) std::memcpy(ids.data(), bytes.data(), ids.size() * sizeof(AudioObjectID));
    return ids;
  }
  if (selector == fourCC("nsrt") && n == sizeof(double)) return read<double>(bytes);
  if (selector == fourCC("nsr#")) {
    // Each range is read from the raw layout at its own offset and copied field by field into the
    // typed range.
    std::vector<AudioValueRange> ranges(n / sizeof(hal::AudioValueRange));
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      const auto r = read<hal::AudioValueRange>(bytes, i * sizeof(hal::AudioValueRange));
      ranges[i] = {r.mMinimum, r.mMaximum};
    }
    return ranges;
  }
  if ((selector == fourCC("sfmt") || selector == fourCC("pft ")) && n == sizeof(hal::AudioStreamBasicDescription)) {
    const auto f = read<hal::AudioStreamBasicDescription>(bytes);
    return AudioStreamBasicDescription{f.mSampleRate,     f.mFormatID,      f.mFormatFlags,
                                       f.mBytesPerPacket, f.mFramesPerPacket, f.mBytesPerFrame,
                                       f.mChannelsPerFrame, f.mBitsPerChannel};
  }
  // Any other 4-byte answer is taken as a UInt32. Everything else, including a string or rate
  // answer of unexpected size, comes back as opaque bytes.
  if (n == sizeof(std::uint32_t)) return read<std::uint32_t>(bytes);
  return AudioPropertyBytes{bytes};
}

}  // namespace

bool HostObjectProperties::has(const AudioObjectPropertyAddress& address) const {
  auto h = host();
  return h && h->hasProperty(id_, toHal(address));
}

OSStatus HostObjectProperties::isSettable(const AudioObjectPropertyAddress& address, bool& settable) const {
  auto h = host();
  return h ? h->isPropertySettable(id_, toHal(address), settable) : kAudioHardwareBadObjectError;
}

OSStatus HostObjectProperties::size(const AudioObjectPropertyAddress& address, const AudioPropertyValue* qualifier,
                                    std::uint32_t& size) const {
  auto h = host();
  if (!h) return kAudioHardwareBadObjectError;
  Encoded q(qualifier);
  return h->getPropertyDataSize(id_, toHal(address), q.size(), q.data(), size);
}

OSStatus HostObjectProperties::get(const AudioObjectPropertyAddress& address, const AudioPropertyValue* qualifier,
                                   AudioPropertyValue& value) const {
  auto h = host();
  if (!h) return kAudioHardwareBadObjectError;
  Encoded q(qualifier);
  std::uint32_t size = 0;
  // The size call and the data call use the same qualifier bytes, and an error from the size call
  // is returned unchanged.
  if (const OSStatus status = h->getPropertyDataSize(id_, toHal(address), q.size(), q.data(), size)) return status;
  // At least 4 bytes are offered even when the size call reported fewer; `written` then trims the
  // buffer to what the host filled.
  std::vector<std::uint8_t> bytes(std::max<std::uint32_t>(size, 4));
  std::uint32_t written = 0;
  const OSStatus status =
      h->getPropertyData(id_, toHal(address), q.size(), q.data(), std::uint32_t(bytes.size()), written, bytes.data());
  if (status != kAudioHardwareNoError) return status;
  bytes.resize(written);
  value = decode(address.selector, bytes);
  return kAudioHardwareNoError;
}

OSStatus HostObjectProperties::set(const AudioObjectPropertyAddress& address, const AudioPropertyValue* qualifier,
                                   const AudioPropertyValue& value) {
  auto h = host();
  if (!h) return kAudioHardwareBadObjectError;
  Encoded q(qualifier);
  // Both encodings stay alive until setPropertyData returns, which any string reference inside
  // them relies on.
  Encoded data(&value);
  return h->setPropertyData(id_, toHal(address), q.size(), q.data(), data.size(), data.data());
}

}  // namespace orvella::audioserver
