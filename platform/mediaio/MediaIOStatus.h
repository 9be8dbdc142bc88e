#pragma once
// Outcomes of media I/O requests.
//
// Provider side: a source's answer is a MediaIOStatus, success or an error with a domain, a code
// and a description (what the extension reports to the system). Client side: calls return a
// 32-bit status code, 0 for success, in the style of the system's hardware calls.
#include <cstdint>
#include <string>

#include "platform/runtime/FourCC.h"

namespace orvella {

class MediaIOStatus {
 public:
  MediaIOStatus() = default;
  MediaIOStatus(std::string domain, std::int64_t code, std::string description)
      : domain_(std::move(domain)), code_(code), description_(std::move(description)) {}

  static MediaIOStatus success() { return {}; }
  bool ok() const { return domain_.empty(); }
  const std::string& domain() const { return domain_; }
  std::int64_t code() const { return code_; }
  const std::string& description() const { return description_; }

  friend bool operator==(const MediaIOStatus&, const MediaIOStatus&) = default;

 private:
  std::string domain_;
  std::int64_t code_ = 0;
  std::string description_;
};

// Client-side status codes.
inline constexpr std::int32_t kMediaIONoError = 0;
inline constexpr std::int32_t kMediaIOBadObjectError = static_cast<std::int32_t>(fourCC("!obj"));
inline constexpr std::int32_t kMediaIOUnknownPropertyError = static_cast<std::int32_t>(fourCC("who?"));
inline constexpr std::int32_t kMediaIONotRunningError = static_cast<std::int32_t>(fourCC("stop"));
inline constexpr std::int32_t kMediaIOIllegalOperationError = static_cast<std::int32_t>(fourCC("nope"));
inline constexpr std::int32_t kMediaIOUnspecifiedError = static_cast<std::int32_t>(fourCC("what"));
// The buffer queue is full (as a simple queue reports it).
inline constexpr std::int32_t kMediaIOQueueFullError = -12773;

// Errors the layer itself reports to providers and clients.
inline constexpr const char* kMediaIOErrorDomain = "MediaIO";

// The client-side code for a provider's answer: the layer's own codes pass through, an error of
// any other domain (a provider's) becomes an illegal-operation error.
inline std::int32_t clientStatusCode(const MediaIOStatus& status) {
  if (status.ok()) return kMediaIONoError;
  if (status.domain() == kMediaIOErrorDomain && status.code() != 0) return static_cast<std::int32_t>(status.code());
  return kMediaIOIllegalOperationError;
}

}  // namespace orvella
