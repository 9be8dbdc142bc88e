#pragma once
// What a simulated camera films: a person in front of a wall, filmed steadily at one frame size.
// The wall's light drifts sideways, a small bright marker circles in the upper left corner and the
// person sways gently, so every frame differs from the last and the background treatment has a
// person to keep and a background to change.
//
// The person is the public-domain portrait kept with the segmentation model's reference data
// (cut out along its reference mask), or a drawn figure when those files are not there.
//
// Threads: immutable once made; render() from any thread.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/video/PixelBuffer.h"
#include "platform/videocapture/RgbaImage.h"

namespace orvella {

class SimulatedCameraScene {
 public:
  // The person every simulated camera shows (read once per process).
  static std::shared_ptr<const RgbaImage> standardPerson();
  // The portrait in `folder` with its alpha from the reference mask (or an oval without the
  // mask); none without the portrait.
  static std::shared_ptr<const RgbaImage> portraitPerson(const std::filesystem::path& folder);
  // A drawn head and shoulders, for when no portrait is at hand.
  static std::shared_ptr<const RgbaImage> drawnPerson();

  // `variant` picks the wall's colour, so that two cameras look different.
  SimulatedCameraScene(int width, int height, std::shared_ptr<const RgbaImage> person, std::uint32_t variant = 0);

  int width() const { return width_; }
  int height() const { return height_; }
  // The picture at `seconds` into '420v' buffer `out` of the scene's size.
  void render(double seconds, PixelBuffer& out) const;

 private:
  int width_;
  int height_;
  // The wall: luma by row, a periodic light profile by column, one chroma pair.
  std::vector<std::uint8_t> rowLuma_;
  std::vector<std::int16_t> lightProfile_;
  std::uint8_t wallCb_;
  std::uint8_t wallCr_;
  std::vector<std::uint8_t> wallChromaRow_;  // one chroma row of bare wall
  // The person, scaled for this frame size: luma and alpha at full size, chroma and alpha at half.
  int personX_ = 0, personY_ = 0, personWidth_ = 0, personHeight_ = 0;
  std::vector<std::uint8_t> personLuma_, personAlpha_;
  std::vector<std::uint8_t> personCb_, personCr_, personChromaAlpha_;
};

}  // namespace orvella
