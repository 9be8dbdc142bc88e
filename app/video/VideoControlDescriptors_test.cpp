/*
 * Exercises the descriptor walk with configurations from the simulated camera and from
 * UvcDescriptorBuilder. The cases cover real layouts with renumbered or absent entities, inputs
 * that must give none, later matches overriding earlier ones, descriptors cut or mislabelled at
 * known offsets, and random corruption. Expected values read {interface, terminal, unit}.
 */
#include "app/video/VideoControlDescriptors.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "platform/usb/SimulatedUvcCamera.h"
#include "platform/usb/UvcDescriptorBuilder.h"

namespace orvella {
namespace {

using usb::UvcDescriptorBuilder;
using Bytes = std::vector<std::uint8_t>;
constexpr std::uint8_t kVideo = UvcDescriptorBuilder::kVideoClass;
constexpr std::uint8_t kAudio = 0x01;

// Returns the configuration bytes as the simulated camera reports them. A failed read fails the
// test through the EXPECT.
Bytes cameraBytes(usb::SimulatedUvcCamera::Config config = {}) {
  usb::SimulatedUvcCamera camera(std::move(config));
  Bytes bytes;
  EXPECT_EQ(camera.readConfiguration(0, bytes), usb::UsbStatus::success);
  return bytes;
}

// A webcam whose Video Control interface is 2, behind an audio function on 0 and 1.
Bytes webcamWithMicrophone() {
  // The audio function holds an input terminal whose type has kCameraSensor's value. It must be
  // skipped only because its interface is not Video Control.
  UvcDescriptorBuilder b(4);
  b.interfaceAssociation(0, 2, kAudio, 0x01)
      .interface(0, 0, kAudio, 0x01, 0, 0)
      .raw({9, 0x24, 0x01, 0x00, 0x01, 0x1E, 0x00, 0x01, 0x01})                    // AC header
      .raw({12, 0x24, 0x02, 0x07, 0x01, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00})  // microphone 0x0201
      .raw({9, 0x24, 0x03, 0x08, 0x01, 0x01, 0x00, 0x07, 0x00})
      .interface(1, 0, kAudio, 0x02, 0, 0)
      .interfaceAssociation(2, 2, kVideo, 0x03)
      .interface(2, 0, kVideo, 0x01, 0, 1)
      .videoControlHeader({3})
      .cameraTerminal(4, 0x0A0A)
      .processingUnit(5, 4, 0x177B)
      .outputTerminal(6, UvcDescriptorBuilder::kStreamingTerminal, 5)
      .endpoint(0x85, 0x03, 16, 8)
      .videoControlInterruptEndpoint(16)
      .interface(3, 0, kVideo, 0x02, 0, 0)
      .streamingInputHeader(1, 0x81, 6)
      .uncompressedFormat(1, 1)
      .uncompressedFrame(9, 640, 480);  // subtype 5 too: must not be taken for a processing unit
  return b.bytes();
}

TEST(VideoControlDescriptors, FindsInterfaceTerminalAndUnitOfRealLayouts) {
  usb::SimulatedUvcCamera::Config renumbered;
  renumbered.videoControlInterface = 1;
  renumbered.cameraTerminalID = 9;
  renumbered.processingUnitID = 3;
  usb::SimulatedUvcCamera::Config unitOnly;
  unitOnly.cameraTerminalID = 0;
  usb::SimulatedUvcCamera::Config terminalOnly;
  terminalOnly.processingUnitID = 0;

  struct Case {
    const char* what;
    Bytes bytes;
    VideoControlDescriptors expected;
  } cases[] = {
      {"standard webcam", cameraBytes(), {0, 1, 2}},
      {"other numbers", cameraBytes(renumbered), {1, 9, 3}},
      {"processing unit only", cameraBytes(unitOnly), {0, 0, 2}},
      {"camera terminal only", cameraBytes(terminalOnly), {0, 1, 0}},
      {"webcam with a microphone", webcamWithMicrophone(), {2, 4, 5}},
  };
  // The default simulated camera gives interface 0, terminal 1 and unit 2. Setting an entity's ID
  // to 0 drops it, and the other entity still makes the result valid.
  for (const auto& c : cases) {
    EXPECT_EQ(VideoControlDescriptors::parse(c.bytes), c.expected) << c.what;
  }
}

TEST(VideoControlDescriptors, NoneWithoutVideoControlOrItsEntities) {
  Bytes keyboard = UvcDescriptorBuilder(1).interface(0, 0, 0x03, 1, 1, 1).endpoint(0x81, 3, 8, 10).bytes();
  // A capture card: composite-connector input terminal, no camera sensor, no processing unit.
  Bytes captureCard = UvcDescriptorBuilder(1)
                          .interface(0, 0, kVideo, 0x01, 0, 0)
                          .videoControlHeader({})
                          .inputTerminal(1, 0x0401)
                          .outputTerminal(2, UvcDescriptorBuilder::kStreamingTerminal, 1)
                          .bytes();
  // Camera terminal and unit outside any Video Control interface (inside Video Streaming).
  Bytes misplaced = UvcDescriptorBuilder(1)
                        .interface(0, 0, kVideo, 0x02, 0, 0)
                        .cameraTerminal(1, 0)
                        .processingUnit(2, 1, 0)
                        .bytes();
  // An interface descriptor shorter than 9 bytes does not start Video Control.
  Bytes shortInterface = UvcDescriptorBuilder(1)
                             .raw({8, 0x04, 0, 0, 0, kVideo, 0x01, 0})
                             .cameraTerminal(1, 0)
                             .bytes();
  // Each input gives none for its own reason: no video class; a non-camera input terminal with no
  // unit; entities under the streaming subclass; an interface descriptor too short to hold its
  // class; or fewer than four bytes.
  for (const Bytes& bytes : {keyboard, captureCard, misplaced, shortInterface, Bytes{}, Bytes{9, 2, 9}}) {
    EXPECT_EQ(VideoControlDescriptors::parse(bytes), std::nullopt);
  }
}

TEST(VideoControlDescriptors, LaterMatchesOverrideEarlierOnes) {
  Bytes bytes = UvcDescriptorBuilder(2)
                    .interface(0, 0, kVideo, 0x01, 0, 0)
                    .cameraTerminal(1, 0)
                    .processingUnit(2, 1, 0)
                    .interface(1, 0, kVideo, 0x01, 0, 0)
                    .processingUnit(7, 1, 0)
                    .bytes();
  // The second interface replaces the number and the unit. The terminal from the first survives
  // because nothing later replaces it.
  EXPECT_EQ(VideoControlDescriptors::parse(bytes), (VideoControlDescriptors{1, 1, 7}));
}

TEST(VideoControlDescriptors, StopsAtMalformedOrTruncatedDescriptors) {
  const Bytes good = cameraBytes();
  // The walk keeps what it found before the break.
  auto withLengthAt = [&](std::size_t offset, std::uint8_t length) {
    Bytes b = good;
    b[offset] = length;
    return b;
  };
  // The terminal starts after descriptors of 9, 8, 9 and 13 bytes, at offset 39. The 18-byte
  // terminal then puts the unit at 57.
  constexpr std::size_t kTerminal = 9 + 8 + 9 + 13;  // config, IAD, interface, header
  constexpr std::size_t kUnit = kTerminal + 18;
  struct Case {
    const char* what;
    Bytes bytes;
    std::optional<VideoControlDescriptors> expected;
  } cases[] = {
      {"bLength 0 at the terminal", withLengthAt(kTerminal, 0), std::nullopt},
      {"bLength 1 at the terminal", withLengthAt(kTerminal, 1), std::nullopt},
      {"bLength 0 at the unit", withLengthAt(kUnit, 0), VideoControlDescriptors{0, 1, 0}},
      {"unit runs past the end", withLengthAt(kUnit, 255), VideoControlDescriptors{0, 1, 0}},
      {"cut inside the unit", Bytes(good.begin(), good.begin() + kUnit + 5), VideoControlDescriptors{0, 1, 0}},
  };
  // A break at the terminal leaves only the interface, which is not enough for a result. A break
  // at the unit keeps the terminal already read.
  for (const auto& c : cases) EXPECT_EQ(VideoControlDescriptors::parse(c.bytes), c.expected) << c.what;

  // wTotalLength bounds the walk; one larger than the bytes read never reads past them.
  Bytes shortTotal = good;
  // A wTotalLength of 57 ends the walk exactly where the unit starts, though the bytes go on.
  shortTotal[2] = static_cast<std::uint8_t>(kUnit);
  shortTotal[3] = 0;
  EXPECT_EQ(VideoControlDescriptors::parse(shortTotal), (VideoControlDescriptors{0, 1, 0}));
  // Each prefix still claims the full wTotalLength, so only the bytes present bound the walk.
  // Below 57 the terminal is incomplete and the result is none. From 57 the terminal counts. From
  // 69 the unit's 12 bytes are complete and the unit counts too.
  for (std::size_t n = 0; n <= good.size(); ++n) {
    Bytes prefix(good.begin(), good.begin() + static_cast<long>(n));  // still claims the full total
    auto found = VideoControlDescriptors::parse(prefix);
    if (n >= kUnit + 12) {
      EXPECT_EQ(found, (VideoControlDescriptors{0, 1, 2})) << n;
    } else if (n < kTerminal + 18) {
      EXPECT_EQ(found, std::nullopt) << n;
    } else {
      EXPECT_EQ(found, (VideoControlDescriptors{0, 1, 0})) << n;
    }
  }
}

TEST(VideoControlDescriptors, SurvivesArbitraryBytes) {
  // A fixed seed makes the 2000 corrupted inputs the same on every run.
  std::mt19937 random(7);
  const Bytes good = cameraBytes();
  for (int i = 0; i < 2000; ++i) {
    Bytes b = good;
    for (int flips = 0; flips < 4; ++flips) b[random() % b.size()] = static_cast<std::uint8_t>(random());
    // Applies four random byte overwrites, then a cut to any length from 0 to the whole. The parse
    // must stay inside the buffer, and any result must have at least one nonzero ID.
    b.resize(random() % (b.size() + 1));
    auto found = VideoControlDescriptors::parse(b);
    if (found) {
      EXPECT_TRUE(found->cameraTerminalID != 0 || found->processingUnitID != 0);
    }
  }
}

}  // namespace
}  // namespace orvella
