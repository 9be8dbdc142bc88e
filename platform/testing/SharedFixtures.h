#pragma once
// Tests whose fixtures live in the shared folder beside the project (test audio, the models'
// reference tensors, masks and portraits). Where that folder is absent, as in a plain clone, such
// a test skips and says why; where it exists, or ORVELLA_REQUIRE_FIXTURES is set (a test machine
// that must run them all), a missing fixture is a fault and the test fails. The generic CI variable
// is not used: a CI service that sets it may well build a plain clone without the folder. The program's own models are no such fixture: tests that need only them never skip.
//
// Needs ORVELLA_SHARED_DIR, which every test target defines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace orvella::testing {

// Whether the shared fixtures must be there: `folder` exists, or `require` (ORVELLA_REQUIRE_FIXTURES) is set.
inline bool sharedFixturesRequired(const std::filesystem::path& folder, const char* require) {
  std::error_code error;
  return (require && *require) || std::filesystem::exists(folder, error);
}

inline bool sharedFixturesRequired() { return sharedFixturesRequired(ORVELLA_SHARED_DIR, std::getenv("ORVELLA_REQUIRE_FIXTURES")); }

inline std::string whySharedFixturesAreRequired() {
  const char* require = std::getenv("ORVELLA_REQUIRE_FIXTURES");
  if (require && *require) return std::string("ORVELLA_REQUIRE_FIXTURES is set (") + require + ")";
  return std::string("the fixtures folder ") + ORVELLA_SHARED_DIR + " exists";
}

}  // namespace orvella::testing

// Ends the test (or its SetUp) for a shared fixture that is missing, `what` saying which: a skip
// where the shared folder is absent, a failure where it must be there.
#define ORVELLA_SHARED_FIXTURE_MISSING(what)                                                           \
  do {                                                                                                 \
    if (::orvella::testing::sharedFixturesRequired()) {                                                \
      GTEST_FAIL() << what << "; " << ::orvella::testing::whySharedFixturesAreRequired()               \
                   << ", so the fixture must be there";                                                \
    }                                                                                                  \
    GTEST_SKIP() << "no shared fixtures folder here (" << ORVELLA_SHARED_DIR << "): " << what;         \
  } while (false)
