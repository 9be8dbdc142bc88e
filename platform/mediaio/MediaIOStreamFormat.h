#pragma once
// One format a stream offers: the video format and the frame durations it runs at.
#include <vector>

#include "platform/mediaio/VideoFormatDescription.h"

namespace orvella {

struct MediaIOStreamFormat {
  VideoFormatDescription formatDescription;
  MediaTime maxFrameDuration;
  MediaTime minFrameDuration;
  std::vector<MediaTime> validFrameDurations;

  friend bool operator==(const MediaIOStreamFormat&, const MediaIOStreamFormat&) = default;
};

}  // namespace orvella
