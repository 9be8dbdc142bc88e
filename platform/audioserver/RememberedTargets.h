#pragma once
// What the session manager (WirePlumber) remembers of capture streams' targets, from its state
// file ($XDG_STATE_HOME/wireplumber/restore-stream): for each kind of stream, the node.name of the
// node it sends such streams to. The file is a key file, as GLib reads and writes it: its group
// [restore-stream] holds a "<kind>:target" key for every kind remembered ("Input/Audio:media.role:
// Music:target=usb-mic"; the session manager's keys escape " " "=" "[" "]" and a backslash as \s \e
// \o \c and \\, the key file's values " ", newline, tab, return and a backslash as \s \n \t \r \\).
//
// A long-lived desktop's file grows beyond any size worth holding whole: it is read a piece at a
// time, and only the capture streams' targets are kept (each line up to RememberedTargetsLimits::
// longestLine, all of them up to its largestTargets). What cannot be told from the file (it is not there as a
// regular file, or not a key file the session manager could have loaded, or a target beyond the
// limits) is said so, never taken for "nothing remembered": a move made on that belief would make
// the session manager forget what it does remember.
//
// Threads: any; plain values.
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orvella::audioserver {

// Stream kind ("Input/Audio:media.role:Music") -> node.name.
using RememberedTargets = std::map<std::string, std::string>;

struct RememberedTargetsRead {
  std::optional<RememberedTargets> targets;  // none: not known
  std::string why;                           // why not
};

struct RememberedTargetsLimits {
  std::size_t longestLine = std::size_t{64} << 10;     // a capture target's line, kept whole
  std::size_t largestTargets = std::size_t{8} << 20;  // the bytes of all capture targets kept
};

// The state file's text, fed in pieces of any size.
class RememberedTargetsParser {
 public:
  explicit RememberedTargetsParser(RememberedTargetsLimits limits = {}) : limits_(limits) {}

  void feed(std::string_view bytes);
  // The text ended (a last line without a newline counts).
  RememberedTargetsRead finish();
  // Nothing fed from now on can make the text tell the targets.
  bool failed() const { return !why_.empty(); }

 private:
  void endLine();
  void fail(std::string why);

  const RememberedTargetsLimits limits_;
  std::string line_;             // the current line's first longestLine + 1 bytes
  std::size_t lineLength_ = 0;   // its whole length so far
  bool equalsBeyond_ = false;    // an "=" past what line_ holds
  std::size_t lineNumber_ = 0;   // of the current line, from 1
  bool inGroup_ = false;         // a group began
  bool inRestoreStream_ = false;
  std::size_t kept_ = 0;         // the bytes of targets_
  RememberedTargets targets_;
  std::string why_;              // the first reason the text tells nothing
};

// Reads the state file at `file` without ever waiting (a pipe in its place is not read). Nothing
// there (no such file or folder) is nothing remembered; a link to nothing is not known.
RememberedTargetsRead readRememberedTargets(const std::filesystem::path& file, RememberedTargetsLimits limits = {});

}  // namespace orvella::audioserver
