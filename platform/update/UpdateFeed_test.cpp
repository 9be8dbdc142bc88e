/*
 * Unit tests for version checking, comparison and both feed forms, including inputs that must be
 * refused.
 */
#include "platform/update/UpdateFeed.h"

#include <gtest/gtest.h>

namespace orvella::update {
namespace {

TEST(UpdateFeedTest, ComparesVersionsNumberByNumber) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"1.0.0", "1.0.0", 0}, {"1.2", "1.2.0", 0},  {"1.10", "1.9", 1},
      {"2", "1.99.99", 1},   {"1.0.1", "1.0.10", -1}, {"0.9", "1", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    // Swapping the arguments must negate the result.
    EXPECT_EQ(compareVersions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
  }
}

TEST(UpdateFeedTest, AcceptsOnlyPlainDottedVersions) {
  for (const char* ok : {"1", "1.2", "1.2.3.4", "10.0.0"}) EXPECT_TRUE(isValidVersion(ok)) << ok;
  // "9999999999" has ten digits, one more than a part may have.
  for (const char* bad : {"", "1.", ".1", "1..2", "1.2.3.4.5", "v1.2", "1.2-beta", "1 .2", "9999999999"}) {
    EXPECT_FALSE(isValidVersion(bad)) << bad;
  }
}

TEST(UpdateFeedTest, ReadsTheJsonAndThePlainForm) {
  EXPECT_EQ(parseFeed(R"({"version": "1.4.0", "url": "https://example.org/get", "notes": "Faster"})"),
            (FeedEntry{"1.4.0", "https://example.org/get", "Faster"}));
  // Surrounding blank lines and spaces are ignored, and the second line is never read.
  EXPECT_EQ(parseFeed("\n  1.3.2  \nanything after the first line\n"), (FeedEntry{"1.3.2", "", ""}));
}

TEST(UpdateFeedTest, RejectsFeedsWithoutAUsableVersionAndDropsNonWebAddresses) {
  EXPECT_FALSE(parseFeed(""));
  EXPECT_FALSE(parseFeed("<html>not found</html>"));
  EXPECT_FALSE(parseFeed(R"({"version": 14})"));
  EXPECT_FALSE(parseFeed(R"({"url": "https://x"})"));
  // Truncated JSON is refused rather than partly read.
  EXPECT_FALSE(parseFeed(R"({"version": "1.0", )"));
  EXPECT_FALSE(parseFeed(std::string(kMaxFeedBytes + 1, '1')));
  // Nested far deeper than any feed: refused before a value is built.
  EXPECT_FALSE(parseFeed(R"({"version": "2.0", "notes": )" + std::string(30000, '[') + std::string(30000, ']') + "}"));
  // A non-web address is dropped while the rest of the entry is still accepted.
  auto entry = parseFeed(R"({"version": "2.0", "url": "file:///etc/passwd"})");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->downloadUrl, "");
}

}  // namespace
}  // namespace orvella::update
