#pragma once
// Points and rectangles in the desktop's global coordinates: points, origin at the bottom left of
// the primary screen, y growing upwards (the convention the onboarding's geometry is written in).
// The Qt backend converts to and from Qt's top-left, y-down coordinates at its edge.
#include <algorithm>
#include <cmath>

namespace orvella::desktop {

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  double minX() const { return x; }
  double minY() const { return y; }
  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
  double midX() const { return x + width / 2; }
  double midY() const { return y + height / 2; }
  Point mid() const { return {midX(), midY()}; }

  bool isEmpty() const { return !(width > 0) || !(height > 0); }

  // Left and bottom edges inside, right and top edges outside.
  bool contains(Point p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }
  // True when `r` lies wholly inside (an empty `r` is never contained).
  bool contains(const Rect& r) const {
    return !isEmpty() && !r.isEmpty() && r.minX() >= minX() && r.maxX() <= maxX() && r.minY() >= minY() &&
           r.maxY() <= maxY();
  }
  // True when the two share an area; touching edges and empty rectangles do not intersect.
  bool intersects(const Rect& r) const {
    if (isEmpty() || r.isEmpty()) return false;
    return std::max(minX(), r.minX()) < std::min(maxX(), r.maxX()) &&
           std::max(minY(), r.minY()) < std::min(maxY(), r.maxY());
  }

  friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace orvella::desktop
