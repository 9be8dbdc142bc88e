#pragma once
// One display as the desktop describes it, in global coordinates (Rect.h).
//
//  frame          the whole display
//  visibleFrame   what ordinary windows may use: the frame less the menu bar at the top (and
//                 docks or panels at the other edges; on Linux, every panel the desktop reserves
//                 room for, at any edge)
//  auxiliaryTopLeftArea / auxiliaryTopRightArea
//                 the usable strips of the top edge left and right of a camera housing, on
//                 displays that have one
//
// A Screen is a snapshot; `id` names the display across snapshots.
#include <optional>
#include <string>

#include "platform/desktop/Rect.h"

namespace orvella::desktop {

// The edges of a display, where desktops put their panels (the menu bar is the top one).
enum class Edge { top, bottom, left, right };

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

  // What the desktop reserves for its panels at `edge`: the strip of the frame beyond the visible
  // frame on that side (the menu-bar band at the top). Empty when less than a point is reserved.
  Rect reservedBand(Edge edge) const {
    auto depth = [](double d) { return d >= 1 ? d : 0.0; };
    switch (edge) {
      case Edge::top: return showsMenuBar() ? menuBarBand() : Rect{frame.minX(), frame.maxY(), frame.width, 0};
      case Edge::bottom: {
        const double h = depth(visibleFrame.minY() - frame.minY());
        return {frame.minX(), frame.minY(), frame.width, h};
      }
      case Edge::left: {
        const double w = depth(visibleFrame.minX() - frame.minX());
        return {frame.minX(), frame.minY(), w, frame.height};
      }
      case Edge::right: {
        const double w = depth(frame.maxX() - visibleFrame.maxX());
        return {frame.maxX() - w, frame.minY(), w, frame.height};
      }
    }
    return {};
  }
  // Whether the desktop shows a panel (a menu bar, a task bar) at any edge of this display.
  bool reservesAnEdge() const {
    for (Edge e : {Edge::top, Edge::bottom, Edge::left, Edge::right}) {
      if (!reservedBand(e).isEmpty()) return true;
    }
    return false;
  }

  friend bool operator==(const Screen&, const Screen&) = default;
};

}  // namespace orvella::desktop
