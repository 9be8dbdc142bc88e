#pragma once
// The update feed: a small text document that names the latest published version.
//
// Two forms are read:
//   JSON   {"version": "1.2.0", "url": "https://…/download", "notes": "What changed"}
//          ("version" required; "url" and "notes" optional)
//   text   the first non-empty line is the version; nothing else is read
// A version is one to four dot-separated whole numbers ("1", "1.2", "1.2.10"), compared number by
// number, missing parts being 0 ("1.2" == "1.2.0").
#include <optional>
#include <string>
#include <string_view>

namespace orvella::update {

struct FeedEntry {
  std::string version;
  std::string downloadUrl;  // only http and https addresses are kept
  std::string notes;
  friend bool operator==(const FeedEntry&, const FeedEntry&) = default;
};

// Feeds larger than this are not read.
constexpr std::size_t kMaxFeedBytes = 64 * 1024;

bool isValidVersion(std::string_view version);
// <0, 0, >0 as a is older than, equal to or newer than b. Both must be valid versions.
int compareVersions(std::string_view a, std::string_view b);
// None when the text holds no valid version.
std::optional<FeedEntry> parseFeed(std::string_view text);

}  // namespace orvella::update
