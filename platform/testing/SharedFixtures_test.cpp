/*
 * Checks sharedFixturesRequired over the combinations of an existing or a missing folder and an
 * unset, empty or set ORVELLA_REQUIRE_FIXTURES.
 */
#include "platform/testing/SharedFixtures.h"

#include <gtest/gtest.h>

namespace orvella::testing {
namespace {

TEST(SharedFixtures, RequiredWhereTheFolderExistsOrTheMachineAsksForThem) {
  // The temp directory serves as a folder that exists; `absent` is a name under it that is
  // expected not to exist.
  const std::filesystem::path present = std::filesystem::temp_directory_path();
  const std::filesystem::path absent = present / "orvella-no-such-fixtures-folder";
  struct Case {
    const std::filesystem::path* folder;
    const char* require;
    bool required;
  } cases[] = {
      {&present, nullptr, true}, {&present, "", true},  {&absent, nullptr, false},
      {&absent, "", false},      {&absent, "true", true}, {&absent, "1", true},
  };
  // An empty value counts as unset; any non-empty value makes the fixtures required.
  for (const Case& c : cases) {
    EXPECT_EQ(sharedFixturesRequired(*c.folder, c.require), c.required)
        << *c.folder << " ORVELLA_REQUIRE_FIXTURES=" << (c.require ? c.require : "(unset)");
  }
}

}  // namespace
}  // namespace orvella::testing
