/*
 * Builds descriptor bytes by appending each descriptor, multi-byte fields little-endian, to one
 * buffer in call order, so callers must call the methods in the order the descriptors belong. The
 * three kinds of wTotalLength field are written as zero and patched by bytes(): the
 * configuration's from the buffer size, and each Video Control or Video Streaming input header's
 * from the offset recorded when it was added. A header's total covers the unbroken run of
 * class-specific interface descriptors starting at the header, so a descriptor of any other type
 * ends it.
 */
#include "platform/usb/UvcDescriptorBuilder.h"

namespace orvella::usb {
namespace {

constexpr std::uint8_t kConfigurationType = 0x02;
constexpr std::uint8_t kInterfaceType = 0x04;
constexpr std::uint8_t kEndpointType = 0x05;
constexpr std::uint8_t kInterfaceAssociationType = 0x0B;
constexpr std::uint8_t kClassInterfaceType = 0x24;
constexpr std::uint8_t kClassEndpointType = 0x25;

std::uint8_t lo(std::uint32_t v) { return static_cast<std::uint8_t>(v & 0xFF); }
std::uint8_t hi(std::uint32_t v) { return static_cast<std::uint8_t>((v >> 8) & 0xFF); }

void put16(std::vector<std::uint8_t>& d, std::uint16_t v) {
  d.push_back(lo(v));
  d.push_back(hi(v));
}

void put32(std::vector<std::uint8_t>& d, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) d.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Writes `v` little-endian at `at`, keeping only its low 16 bits; does nothing when the two bytes
// would not fit in the buffer.
void patch16(std::vector<std::uint8_t>& d, std::size_t at, std::size_t v) {
  if (at + 1 >= d.size()) return;
  d[at] = lo(static_cast<std::uint32_t>(v));
  d[at + 1] = hi(static_cast<std::uint32_t>(v));
}

// Bytes of the run of class-specific interface descriptors that starts at `start`.
std::size_t classSpecificExtent(const std::vector<std::uint8_t>& d, std::size_t start) {
  std::size_t at = start;
  while (at + 1 < d.size() && d[at] >= 2 && d[at + 1] == kClassInterfaceType) at += d[at];
  return (at > d.size() ? d.size() : at) - start;
}

}  // namespace

UvcDescriptorBuilder::UvcDescriptorBuilder(std::uint8_t interfaceCount) {
  // After wTotalLength come bNumInterfaces, configuration value 1, no string index, attributes
  // 0x80 and a power of 250 units of 2 mA.
  std::vector<std::uint8_t> d{9, kConfigurationType};
  put16(d, 0);  // wTotalLength, filled in by bytes()
  d.insert(d.end(), {interfaceCount, 1, 0, 0x80, 250});
  append(d);
}

UvcDescriptorBuilder& UvcDescriptorBuilder::interfaceAssociation(std::uint8_t firstInterface, std::uint8_t count,
                                                                  std::uint8_t functionClass,
                                                                  std::uint8_t functionSubclass) {
  append({8, kInterfaceAssociationType, firstInterface, count, functionClass, functionSubclass, 0, 0});
  return *this;
}

UvcDescriptorBuilder& UvcDescriptorBuilder::interface(std::uint8_t number, std::uint8_t alternate,
                                                       std::uint8_t interfaceClass, std::uint8_t subclass,
                                                       std::uint8_t protocol, std::uint8_t endpointCount) {
  append({9, kInterfaceType, number, alternate, endpointCount, interfaceClass, subclass, protocol, 0});
  return *this;
}

UvcDescriptorBuilder& UvcDescriptorBuilder::endpoint(std::uint8_t address, std::uint8_t attributes,
                                                      std::uint16_t maxPacketSize, std::uint8_t interval) {
  std::vector<std::uint8_t> d{7, kEndpointType, address, attributes};
  put16(d, maxPacketSize);
  d.push_back(interval);
  append(d);
  return *this;
}

UvcDescriptorBuilder& UvcDescriptorBuilder::videoControlHeader(const std::vector<std::uint8_t>& streamingInterfaces) {
  // bLength is 12 plus one baInterfaceNr byte per streaming interface. wTotalLength sits at offset
  // 5, after bLength, type, subtype and bcdUVC, which is where bytes() patches it.
  std::vector<std::uint8_t> d{static_cast<std::uint8_t>(12 + streamingInterfaces.size()), kClassInterfaceType, 0x01};
  put16(d, 0x0110);  // bcdUVC 1.1
  put16(d, 0);       // wTotalLength, filled in by bytes()
  // dwClockFrequency, 48 MHz.
  put32(d, 48000000);
  d.push_back(static_cast<std::uint8_t>(streamingInterfaces.size()));
  d.insert(d.end(), streamingInterfaces.begin(), streamingInterfaces.end());
  // Taken before append so the offset is this header's first byte.
  videoControlHeaders_.push_back(bytes_.size());
  append(d);
  return *this;
}

UvcDescriptorBuilder& UvcDescriptorBuilder::cameraTerminal(std::uint8_t terminalID, std::uint32_t bmControls) {
  std::vector<std::uint8_t> d{18, kClassInterfaceType, 0x02, terminalID};
  put16(d, kCameraSensorTerminal);
  d.insert(d.end(), {0, 0});  // bAssocTerminal, iTerminal
  put16(d, 0);                // wObjectiveFocalLengthMin
  put16(d, 0);                // wObjectiveFocalLengthMax
  put16(d, 0);                // wOcularFocalLength
  // bControlSize 3, then the low three bytes of bmControls; bits above 23 are dropped.
  d.insert(d.end(), {3, lo(bmControls), hi(bmControls), static_cast<std::uint8_t>(bmControls >> 16)});
  append(d);
  return *this;
}

UvcDescriptorBuilder& UvcDescriptorBuilder::inputTerminal(std::uint8_t terminalID, std::uint16_t terminalType) {
  std::vector<std::uint8_t> d{8, kClassInterfaceType, 0x02, terminalID};
  put16(d, terminalType);
  d.insert(d.end(), {0, 0});
  append(d);
  return *this;
}

UvcDescriptorBuilder& UvcDescriptorBuilder::processingUnit(std::uint8_t unitID, std::uint8_t sourceID,
                                                            std::uint16_t bmControls) {
  std::vector<std::uint8_t> d{12, kClassInterfaceType, 0x05, unitID, sourceID};
  put16(d, 0);  // wMaxMultiplier
  d.insert(d.end(), {2, lo(bmControls), hi(bmControls), 0, 0});  // bControlSize, bmControls, iProcessing, bmVideoStandards
  append(d);
  return *this;
}

UvcDescriptorBuilder& UvcDescriptorBuilder::outputTerminal(std::uint8_t terminalID, std::uint16_t terminalType,
                                                            std::uint8_t sourceID) {
  std::vector<std::uint8_t> d{9, kClassInterfaceType, 0x03, terminalID};
  put16(d, terminalType);
  d.insert(d.end(), {0, sourceID, 0});
  append(d);
  return *this;
}

UvcDescriptorBuilder& UvcDescriptorBuilder::videoControlInterruptEndpoint(std::uint16_t maxTransferSize) {
  std::vector<std::uint8_t> d{5, kClassEndpointType, 0x03};
  put16(d, maxTransferSize);
  append(d);
  return *this;
}

UvcDescriptorBuilder& UvcDescriptorBuilder::streamingInputHeader(std::uint8_t formatCount,
                                                                  std::uint8_t endpointAddress,
                                                                  std::uint8_t terminalLink) {
  // After bNumFormats and wTotalLength at offset 4 come bEndpointAddress, bmInfo, bTerminalLink,
  // still-capture method, trigger support, trigger usage and bControlSize 1, then one bmaControls
  // byte per format: 13 bytes plus the format count.
  std::vector<std::uint8_t> d{static_cast<std::uint8_t>(13 + formatCount), kClassInterfaceType, 0x01, formatCount};
  put16(d, 0);  // wTotalLength, filled in by bytes()
  d.insert(d.end(), {endpointAddress, 0, terminalLink, 0, 0, 0, 1});
  d.insert(d.end(), formatCount, 0);  // bmaControls, one byte per format
  streamingInputHeaders_.push_back(bytes_.size());
  append(d);
  return *this;
}

UvcDescriptorBuilder& UvcDescriptorBuilder::uncompressedFormat(std::uint8_t formatIndex, std::uint8_t frameCount) {
  std::vector<std::uint8_t> d{27, kClassInterfaceType, 0x04, formatIndex, frameCount};
  // YUY2: 32595559-0000-0010-8000-00AA00389B71
  d.insert(d.end(), {0x59, 0x55, 0x59, 0x32, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
  d.insert(d.end(), {16, 1, 0, 0, 0, 0});  // bBitsPerPixel, bDefaultFrameIndex, aspect x/y, interlace, copy protect
  append(d);
  return *this;
}

UvcDescriptorBuilder& UvcDescriptorBuilder::uncompressedFrame(std::uint8_t frameIndex, std::uint16_t width,
                                                               std::uint16_t height) {
  constexpr std::uint32_t kInterval = 333333;  // 30 frames per second, in 100 ns
  // Two bytes per pixel: 640 by 480 gives 614400 bytes per frame and a bit rate of 614400 × 8 × 30
  // = 147456000, written as both minimum and maximum.
  const std::uint32_t frameBytes = std::uint32_t{width} * height * 2;
  const std::uint32_t bitRate = frameBytes * 8 * 30;
  std::vector<std::uint8_t> d{30, kClassInterfaceType, 0x05, frameIndex, 0};
  put16(d, width);
  put16(d, height);
  put32(d, bitRate);
  put32(d, bitRate);
  put32(d, frameBytes);
  put32(d, kInterval);
  // One discrete frame interval follows, equal to the default.
  d.push_back(1);
  put32(d, kInterval);
  append(d);
  return *this;
}

// Raw bytes of type 0x24 right after a header count toward that header's wTotalLength in bytes(),
// and a bLength below 2 ends that count.
UvcDescriptorBuilder& UvcDescriptorBuilder::raw(const std::vector<std::uint8_t>& descriptor) {
  append(descriptor);
  return *this;
}

void UvcDescriptorBuilder::append(const std::vector<std::uint8_t>& descriptor) {
  bytes_.insert(bytes_.end(), descriptor.begin(), descriptor.end());
}

// Works on a copy, so the builder stays unchanged and bytes() can be called again after more
// descriptors are added. Header extents are measured on the copy after the configuration total is
// patched.
std::vector<std::uint8_t> UvcDescriptorBuilder::bytes() const {
  std::vector<std::uint8_t> d = bytes_;
  patch16(d, 2, d.size());
  for (std::size_t at : videoControlHeaders_) patch16(d, at + 5, classSpecificExtent(d, at));
  for (std::size_t at : streamingInputHeaders_) patch16(d, at + 4, classSpecificExtent(d, at));
  return d;
}

}  // namespace orvella::usb
