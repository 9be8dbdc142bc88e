#pragma once
// The error the model loader raises for a file, graph or configuration it cannot use. It never
// leaves the loader: SpeechEnhancer::create turns it into a null result with its text.
#include <stdexcept>

namespace orvella::speech {

class ModelError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace orvella::speech
