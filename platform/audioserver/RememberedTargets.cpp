/*
 * Parses the session manager's key-file state a line at a time and keeps only the capture streams'
 * targets from its restore-stream group. feed collects each line's first longestLine bytes across
 * pieces, counts the line's whole length and notes any "=" past the kept bytes. Each completed
 * line goes to endLine, which sorts it into blank, comment, group or key and updates the group
 * state and targets_; finish ends a last line that has no newline. The first failure is kept in
 * why_ and stops further parsing. readRememberedTargets opens the file without blocking, refuses
 * anything that is not a regular file, and feeds it in 64 KiB reads.
 */
#include "platform/audioserver/RememberedTargets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

namespace orvella::audioserver {
namespace {

constexpr std::string_view kCapture = "Input/Audio:";
constexpr std::string_view kTargetSuffix = ":target";
constexpr std::string_view kSpace = " \t\n\v\f\r";  // what GLib's key files take for white space

// Backslash escapes: the session manager's own in keys, the key file's in values.
std::string unescape(std::string_view text, std::string_view letters, std::string_view characters) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // at is set only for a backslash that has a listed letter after it, so an unknown escape or a
    // trailing backslash is copied as it stands: with letters "s", My\sRole becomes "My Role" and
    // a\x stays a\x.
    const std::size_t at = i + 1 < text.size() && text[i] == '\\' ? letters.find(text[i + 1]) : std::string_view::npos;
    plain += at == std::string_view::npos ? text[i] : characters[at];
    if (at != std::string_view::npos) ++i;
  }
  return plain;
}

// The byte is compared as unsigned, so bytes above 0x7f are not read as negative and are not
// counted as control characters.
bool control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

}  // namespace

void RememberedTargetsParser::fail(std::string why) {
  // Only the first reason is kept, and feed does nothing once one is set.
  if (why_.empty()) why_ = std::move(why);
}

void RememberedTargetsParser::feed(std::string_view bytes) {
  while (!bytes.empty() && why_.empty()) {
    const std::size_t newline = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, newline);
    // The number is lineNumber_ + 1 because lineNumber_ counts only the lines already completed.
    if (piece.find('\0') != std::string_view::npos) {
      fail("line " + std::to_string(lineNumber_ + 1) + " holds a NUL byte");
      return;
    }
    // Beyond what is kept, only whether the line has an "=" counts.
    const std::size_t room = limits_.longestLine - std::min(line_.size(), limits_.longestLine);
    line_.append(piece.substr(0, room));
    if (piece.size() > room && piece.find('=', room) != std::string_view::npos) equalsBeyond_ = true;
    lineLength_ += piece.size();
    // There is no newline in this piece, so the line goes on in the next feed or is ended by
    // finish.
    if (newline == std::string_view::npos) return;
    endLine();
    bytes.remove_prefix(newline + 1);
  }
}

RememberedTargetsRead RememberedTargetsParser::finish() {
  // lineLength_ is zero right after a newline, so a text that ends in "\n" adds no empty last
  // line.
  if (why_.empty() && lineLength_ > 0) endLine();
  if (!why_.empty()) return {std::nullopt, why_};
  return {targets_, {}};
}

void RememberedTargetsParser::endLine() {
  ++lineNumber_;
  std::string_view line(line_);
  // A line that is not whole is judged only by its kept prefix and equalsBeyond_.
  const bool whole = lineLength_ <= limits_.longestLine;
  const std::string number = std::to_string(lineNumber_);
  // Reset clears the per-line state on every return below, so each line starts empty.
  struct Reset {
    RememberedTargetsParser& p;
    ~Reset() {
      p.line_.clear();
      p.lineLength_ = 0;
      p.equalsBeyond_ = false;
    }
  } reset{*this};
  // The CR counts toward the limit: 48 bytes and a CR make 49, so the line is not whole and its CR
  // is never stripped.
  if (whole && !line.empty() && line.back() == '\r') line.remove_suffix(1);  // a line ending of another system
  const std::size_t start = line.find_first_not_of(kSpace);
  if (start == std::string_view::npos) {
    // A long line whose kept bytes are all white space could hold anything after them, so it
    // fails.
    if (!whole) fail("line " + number + " is longer than " + std::to_string(limits_.longestLine) + " bytes");
    return;  // an empty line
  }
  line.remove_prefix(start);
  if (line.front() == '#') return;  // a comment
  if (!whole) {
    // Too long to be kept: no capture stream's line, and no group the session manager reads.
    if (inRestoreStream_ && line.substr(0, kCapture.size()) == kCapture) {
      fail("line " + number + ", a capture stream's, is longer than " + std::to_string(limits_.longestLine) + " bytes");
    } else if (line.front() == '[') {
      // A long line that starts with "[" is taken as some group other than restore-stream, so the
      // capture lines after it are skipped rather than failed.
      inGroup_ = true;
      inRestoreStream_ = false;
    } else if (line.find('=') == std::string_view::npos && !equalsBeyond_) {
      fail("line " + number + " is neither a group, a key nor a comment");
    } else if (!inGroup_) {
      fail("line " + number + ", a key, comes before any group");
    }
    return;
  }
  // A group: "[name]", white space after it allowed.
  if (const std::size_t close = line.find(']'); line.front() == '[' && close != std::string_view::npos &&
                                                 line.find_first_not_of(" \t", close + 1) == std::string_view::npos) {
    // name runs up to the first "]". Any later "]" would leave text after close that is not blank,
    // and the line would already have failed the group test.
    const std::string_view name = line.substr(1, close - 1);
    if (name.empty() || name.find('[') != std::string_view::npos ||
        std::find_if(name.begin(), name.end(), control) != name.end()) {
      fail("line " + number + " names no group");
      return;
    }
    inGroup_ = true;
    inRestoreStream_ = name == "restore-stream";
    return;
  }
  const std::size_t equals = line.find('=');
  // An "=" at position 0 means a key with no name, as in "=mic".
  if (equals == std::string_view::npos || equals == 0) {
    fail("line " + number + " is neither a group, a key nor a comment");
    return;
  }
  if (!inGroup_) {
    fail("line " + number + ", a key, comes before any group");
    return;
  }
  // The key ends at its last non-space before the "=". The line starts with a character that is
  // neither a space nor "=", so this search always finds one.
  const std::string_view rawKey = line.substr(0, line.find_last_not_of(kSpace, equals - 1) + 1);
  // A key has no brackets but for a translation's "[locale]" at its end, which is no key of the
  // session manager's.
  const std::size_t bracket = rawKey.find_first_of("[]");
  if (bracket != std::string_view::npos) {
    // A key with a bracket is valid only in the form name[locale]. "x]:target" fails on its "]",
    // and "In[put[de]" fails on its second "["; a valid translated key is skipped without being
    // stored.
    if (rawKey[bracket] != '[' || bracket == 0 || rawKey.find_first_of("[]", bracket + 1) != rawKey.size() - 1 ||
        rawKey.back() != ']') {
      fail("line " + number + " holds no key");
    }
    return;
  }
  // Matching the raw key is enough, because the prefix holds none of the characters that are
  // escaped.
  if (!inRestoreStream_ || rawKey.substr(0, kCapture.size()) != kCapture) return;
  const std::string key = unescape(rawKey, "seoc\\", " =[]\\");
  if (key.size() <= kTargetSuffix.size() || key.compare(key.size() - kTargetSuffix.size(), kTargetSuffix.size(), kTargetSuffix) != 0) {
    return;
  }
  std::string_view value = line.substr(equals + 1);
  // Only spaces and tabs before the value are dropped; white space after it stays in the node
  // name.
  value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
  if (value.empty()) return;  // no node: nothing remembered
  std::string node = unescape(value, "sntr\\", " \n\t\r\\");
  auto [target, added] = targets_.try_emplace(key.substr(0, key.size() - kTargetSuffix.size()));
  if (!added) kept_ -= target->first.size() + target->second.size();  // a later line for the same kind
  // kept_ counts the kind plus the node. "Input/Audio:A" (13 bytes) with an 11-byte node and
  // "Input/Audio:B" with "mic" give 24 + 16 = 40 bytes.
  kept_ += target->first.size() + node.size();
  target->second = std::move(node);
  if (kept_ > limits_.largestTargets) {
    fail("its capture streams' targets take more than " + std::to_string(limits_.largestTargets) + " bytes");
  }
}

RememberedTargetsRead readRememberedTargets(const std::filesystem::path& file, RememberedTargetsLimits limits) {
  auto notKnown = [](std::string why) { return RememberedTargetsRead{std::nullopt, std::move(why)}; };
  // errno is read when lastError runs, so it has to be called before any other system call.
  auto lastError = [] { return std::generic_category().message(errno); };
  // Never waits: a pipe opens at once this way, and is then refused.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    // Any other error, such as looping links or a file where a folder should be, is reported with
    // the system's message.
    if (errno != ENOENT) return notKnown(lastError());
    struct stat link {};
    // A link to a missing file also makes open fail with ENOENT; lstat tells that case apart
    // because the link itself exists. A missing parent folder makes lstat fail too, and that
    // counts as nothing stored.
    if (::lstat(file.c_str(), &link) == 0) return notKnown("it is a link to nothing");
    return {RememberedTargets{}, {}};  // nothing stored yet
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return notKnown(lastError());
  if (S_ISDIR(info.st_mode)) return notKnown("it is a folder");
  // O_NONBLOCK let a FIFO open even with no writer; the FIFO is refused here before anything is
  // read.
  if (S_ISFIFO(info.st_mode)) return notKnown("it is a pipe");
  if (!S_ISREG(info.st_mode)) return notKnown("it is not a regular file");
  RememberedTargetsParser parser(limits);
  std::vector<char> buffer(std::size_t{64} << 10);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      // A read that a signal interrupted is retried.
      if (errno == EINTR) continue;
      return notKnown(lastError());
    }
    if (n == 0) break;
    parser.feed({buffer.data(), static_cast<std::size_t>(n)});
    if (parser.failed()) break;  // the rest tells nothing more
  }
  return parser.finish();
}

}  // namespace orvella::audioserver
