#pragma once
// What a camera node offers its clients for pictures of one size: NV12, I420 and YUY2; that size,
// the common smaller sizes of the same shape and 640 × 480 (pictures of another shape are fitted
// in with black bars); 30 and 15 frames a second. The first of each is what a client that does
// not ask gets.
//
// Threads: pure functions.
#include <string>
#include <vector>

#include "platform/image/YCbCrPicture.h"

namespace orvella::pipewire {

struct CameraPictureSize {
  int width = 0, height = 0;
  friend bool operator==(const CameraPictureSize&, const CameraPictureSize&) = default;
};

inline constexpr YCbCrPictureFormat kCameraFormats[] = {YCbCrPictureFormat::nv12, YCbCrPictureFormat::i420,
                                                         YCbCrPictureFormat::yuy2};
inline constexpr int kCameraFrameRates[] = {30, 15};

// The sizes offered for pictures of width × height, that size first; none for an empty size.
std::vector<CameraPictureSize> offeredCameraSizes(int width, int height);

// "NV12, I420 or YUY2 at 1920x1080, 1280x720 or 640x480, 30 or 15 fps": for a client told it asked
// for something else.
std::string describeCameraOffer(int width, int height);

}  // namespace orvella::pipewire
