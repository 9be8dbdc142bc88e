#pragma once
// One camera hardware control as the panels show it: a slider with the camera's range, step
// (at least 1), default and current value.
#include <string>

namespace orvella {

struct SliderState {
  struct Range {
    double lowerBound = 0;
    double upperBound = 0;
  };

  std::string title;
  Range range;
  double step = 1;
  double defaultValue = 0;  // the camera's; set when probed, never changed after
  double value = 0;
};

}  // namespace orvella
