/*
 * Checks, compares and parses the version strings of the update feed. parseFeed picks JSON or the
 * plain-text form by the first non-blank character. It accepts only a version that isValidVersion
 * passes, which is what lets compareVersions split versions without checking them again.
 */
#include "platform/update/UpdateFeed.h"

#include <cctype>
#include <vector>

#include "platform/json/Json.h"

namespace orvella::update {
namespace {

// Expects a valid version, because every character other than a dot is taken as a digit. For
// example, "1.10" gives {1, 10}.
std::vector<unsigned long> versionParts(std::string_view v) {
  std::vector<unsigned long> parts;
  unsigned long current = 0;
  for (char c : v) {
    if (c == '.') {
      parts.push_back(current);
      current = 0;
    } else {
      current = current * 10 + static_cast<unsigned long>(c - '0');
    }
  }
  parts.push_back(current);
  return parts;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The prefix check is case-sensitive.
bool isWebAddress(const std::string& url) { return url.starts_with("https://") || url.starts_with("http://"); }

}  // namespace

bool isValidVersion(std::string_view version) {
  // The limits are 64 characters, four parts and nine digits a part, so each part stays below 10^9
  // and fits in unsigned long. "1..2" fails at its second dot, and "1." fails at the end.
  if (version.empty() || version.size() > 64) return false;
  int parts = 1;
  std::size_t digits = 0;
  for (char c : version) {
    if (c == '.') {
      if (digits == 0) return false;
      digits = 0;
      ++parts;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      if (++digits > 9) return false;
    } else {
      return false;
    }
  }
  return digits > 0 && parts <= 4;
}

int compareVersions(std::string_view a, std::string_view b) {
  auto pa = versionParts(a), pb = versionParts(b);
  // The shorter list is padded with zeros. "1.2" and "1.2.0" both become {1,2,0} and give 0, while
  // "1.10" against "1.9" gives 1 because 10 > 9.
  const std::size_t n = std::max(pa.size(), pb.size());
  pa.resize(n, 0);
  pb.resize(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    if (pa[i] != pb[i]) return pa[i] < pb[i] ? -1 : 1;
  }
  return 0;
}

std::optional<FeedEntry> parseFeed(std::string_view text) {
  // Checked before trimming, so surrounding whitespace counts toward the limit.
  if (text.size() > kMaxFeedBytes) return std::nullopt;
  const std::string_view body = trim(text);
  if (body.starts_with('{')) {
    const auto parsed = json::parse(body);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const json::Value& doc = *parsed;
    auto version = doc.find("version");
    if (version == doc.end() || !version->is_string()) return std::nullopt;
    FeedEntry entry;
    // Whitespace around the version is allowed and dropped.
    entry.version = std::string(trim(version->get<std::string>()));
    if (!isValidVersion(entry.version)) return std::nullopt;
    // A url that is missing, not a string or not http(s) stays empty, and the feed is still
    // accepted.
    if (auto url = doc.find("url"); url != doc.end() && url->is_string() && isWebAddress(url->get<std::string>())) {
      entry.downloadUrl = url->get<std::string>();
    }
    if (auto notes = doc.find("notes"); notes != doc.end() && notes->is_string()) entry.notes = notes->get<std::string>();
    return entry;
  }
  // The body was already trimmed, so this is the first non-empty line. When there is no newline,
  // the whole body is used.
  const std::string_view firstLine = trim(body.substr(0, body.find('\n')));
  if (!isValidVersion(firstLine)) return std::nullopt;
  return FeedEntry{std::string(firstLine), {}, {}};
}

}  // namespace orvella::update
