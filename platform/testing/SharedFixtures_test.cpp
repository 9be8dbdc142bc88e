#include "platform/testing/SharedFixtures.h"

#include <gtest/gtest.h>

namespace orvella::testing {
namespace {

TEST(SharedFixtures, RequiredWhereTheFolderExistsOrCiIsSet) {
  const std::filesystem::path present = std::filesystem::temp_directory_path();
  const std::filesystem::path absent = present / "orvella-no-such-fixtures-folder";
  struct Case {
    const std::filesystem::path* folder;
    const char* ci;
    bool required;
  } cases[] = {
      {&present, nullptr, true}, {&present, "", true},  {&absent, nullptr, false},
      {&absent, "", false},      {&absent, "true", true}, {&absent, "1", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sharedFixturesRequired(*c.folder, c.ci), c.required)
        << *c.folder << " CI=" << (c.ci ? c.ci : "(unset)");
  }
}

}  // namespace
}  // namespace orvella::testing
