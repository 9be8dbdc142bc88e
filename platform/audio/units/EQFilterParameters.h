#pragma once
// One band of the equaliser unit: filter type, frequency, bandwidth, gain and bypass, with the
// platform's numbers for the filter types. Values are clamped to the unit's ranges: frequency
// 10 Hz … half the sample rate (applied when the band is designed), bandwidth 0.05 … 5 octaves,
// gain −96 … 24 dB.
//
// Threads: setters and getters from any thread; each setter stores an atomic and bumps the
// unit's parameter version, which the render thread checks once per render call.
#include <atomic>
#include <cstdint>

namespace orvella {

enum class EQFilterType : std::int32_t {
  parametric = 0,
  highPass = 2,
  bandStop = 6,
  lowShelf = 7,
  highShelf = 8,
};

class EQFilterParameters {
 public:
  explicit EQFilterParameters(std::atomic<std::uint64_t>& version) : version_(version) {}
  EQFilterParameters(const EQFilterParameters&) = delete;
  EQFilterParameters& operator=(const EQFilterParameters&) = delete;

  EQFilterType filterType() const { return type_.load(); }
  void setFilterType(EQFilterType type);
  float frequency() const { return frequency_.load(); }
  void setFrequency(float hertz);
  float bandwidth() const { return bandwidth_.load(); }
  void setBandwidth(float octaves);
  float gain() const { return gain_.load(); }
  void setGain(float decibels);
  bool bypass() const { return bypass_.load(); }
  void setBypass(bool bypass);

 private:
  void changed() { version_.fetch_add(1, std::memory_order_release); }

  std::atomic<std::uint64_t>& version_;
  std::atomic<EQFilterType> type_{EQFilterType::parametric};
  std::atomic<float> frequency_{1000};
  std::atomic<float> bandwidth_{0.5f};
  std::atomic<float> gain_{0};
  std::atomic<bool> bypass_{false};
};

}  // namespace orvella
