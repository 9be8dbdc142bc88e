#pragma once
// Writes the configuration descriptor of a USB Video Class 1.1 device byte for byte: the
// configuration, interface association, standard interface and endpoint descriptors, and the
// class-specific Video Control and Video Streaming descriptors. bytes() fills in the length
// fields that depend on what follows: the configuration's wTotalLength, the Video Control header's
// wTotalLength (the header with its units and terminals) and each Video Streaming input header's
// wTotalLength (its format and frame descriptors).
//
// The simulated webcams describe themselves with it; tests use it to build the layouts a parser
// has to cope with, raw() included for descriptors of other classes or deliberately broken ones.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvella::usb {

class UvcDescriptorBuilder {
 public:
  static constexpr std::uint8_t kVideoClass = 0x0E;
  static constexpr std::uint8_t kVideoControlSubclass = 0x01;
  static constexpr std::uint8_t kVideoStreamingSubclass = 0x02;
  static constexpr std::uint16_t kCameraSensorTerminal = 0x0201;
  static constexpr std::uint16_t kStreamingTerminal = 0x0101;

  // Starts with the configuration descriptor (9 bytes, value 1, bus-powered, 500 mA).
  explicit UvcDescriptorBuilder(std::uint8_t interfaceCount);

  UvcDescriptorBuilder& interfaceAssociation(std::uint8_t firstInterface, std::uint8_t count,
                                             std::uint8_t functionClass, std::uint8_t functionSubclass);
  UvcDescriptorBuilder& interface(std::uint8_t number, std::uint8_t alternate, std::uint8_t interfaceClass,
                                  std::uint8_t subclass, std::uint8_t protocol, std::uint8_t endpointCount);
  UvcDescriptorBuilder& endpoint(std::uint8_t address, std::uint8_t attributes, std::uint16_t maxPacketSize,
                                 std::uint8_t interval);

  // Video Control (class-specific interface descriptors, type 0x24).
  UvcDescriptorBuilder& videoControlHeader(const std::vector<std::uint8_t>& streamingInterfaces);
  // Camera terminal (input terminal of type 0x0201): bmControls in three bytes.
  UvcDescriptorBuilder& cameraTerminal(std::uint8_t terminalID, std::uint32_t bmControls);
  // Any other input terminal (8 bytes, no controls).
  UvcDescriptorBuilder& inputTerminal(std::uint8_t terminalID, std::uint16_t terminalType);
  // Processing unit of UVC 1.1: bmControls in two bytes, then iProcessing and bmVideoStandards.
  UvcDescriptorBuilder& processingUnit(std::uint8_t unitID, std::uint8_t sourceID, std::uint16_t bmControls);
  UvcDescriptorBuilder& outputTerminal(std::uint8_t terminalID, std::uint16_t terminalType, std::uint8_t sourceID);
  // The class-specific interrupt endpoint descriptor (type 0x25) after the status endpoint.
  UvcDescriptorBuilder& videoControlInterruptEndpoint(std::uint16_t maxTransferSize);

  // Video Streaming.
  UvcDescriptorBuilder& streamingInputHeader(std::uint8_t formatCount, std::uint8_t endpointAddress,
                                             std::uint8_t terminalLink);
  // YUY2 format; its frames follow as uncompressedFrame().
  UvcDescriptorBuilder& uncompressedFormat(std::uint8_t formatIndex, std::uint8_t frameCount);
  UvcDescriptorBuilder& uncompressedFrame(std::uint8_t frameIndex, std::uint16_t width, std::uint16_t height);

  // Bytes taken as they are (bLength is not checked).
  UvcDescriptorBuilder& raw(const std::vector<std::uint8_t>& descriptor);

  std::vector<std::uint8_t> bytes() const;

 private:
  void append(const std::vector<std::uint8_t>& descriptor);

  std::vector<std::uint8_t> bytes_;
  std::vector<std::size_t> videoControlHeaders_;
  std::vector<std::size_t> streamingInputHeaders_;
};

}  // namespace orvella::usb
