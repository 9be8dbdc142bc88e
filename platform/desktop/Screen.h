#pragma once
// One display as the desktop describes it, in global coordinates (Rect.h).
//
//  frame          the whole display
//  visibleFrame   what ordinary windows may use: the frame less the menu bar at the top (and
//                 docks or panels at the other edges)
//  auxiliaryTopLeftArea / auxiliaryTopRightArea
//                 the usable strips of the top edge left and right of a camera housing, on
//                 displays that have one
//
// A Screen is a snapshot; `id` names the display across snapshots.
#include <optional>
#include <string>

#include "platform/desktop/Rect.h"

namespace orvella::desktop {

struct Screen {
  std::string id;
  Rect frame;
  Rect visibleFrame;
  std::optional<Rect> auxiliaryTopLeftArea;
  std::optional<Rect> auxiliaryTopRightArea;

  bool isSameDisplay(const Screen& other) const { return id == other.id; }

  // The strip at the top that the menu bar takes: frame.maxY - visibleFrame.maxY, never negative;
  // 0 when the difference is not a number.
  double menuBarHeight() const {
    const double h = frame.maxY() - visibleFrame.maxY();
    return h > 0 ? h : 0;
  }
  // A menu bar of less than one point counts as hidden.
  bool showsMenuBar() const { return menuBarHeight() >= 1; }
  Rect menuBarBand() const {
    const double h = menuBarHeight();
    return {frame.minX(), frame.maxY() - h, frame.width, h};
  }

  friend bool operator==(const Screen&, const Screen&) = default;
};

}  // namespace orvella::desktop
