// What the session manager remembers of capture streams' targets, read from its state file: the
// targets as it writes them, in pieces of any size; what is not a key file it could have loaded, or
// beyond the limits, told as not known; and the file as it may be found (large, a pipe, a folder,
// links), read without waiting.
#include "platform/audioserver/RememberedTargets.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <random>
#include <string>

namespace orvella::audioserver {
namespace {

namespace fs = std::filesystem;

// Feeds the text to one parser in pieces of `piece` bytes, and the last piece may be shorter. The
// default npos feeds the whole text in one call, and an empty text feeds nothing before finish.
RememberedTargetsRead parse(const std::string& text, RememberedTargetsLimits limits = {},
                            std::size_t piece = std::string::npos) {
  RememberedTargetsParser parser(limits);
  for (std::size_t at = 0; at < text.size(); at += piece) parser.feed(std::string_view(text).substr(at, piece));
  return parser.finish();
}

TEST(RememberedTargets, TheStateFileGivesTheCaptureStreamsTargetsInPiecesOfAnySize) {
  // As WirePlumber 0.4 writes it (keys escaped its own way, values the key file's).
  const std::string file =
      "[restore-stream]\n"
      "Input/Audio:application.name:parec:channelVolumes=1.0;1.0;\n"
      "Input/Audio:application.name:parec:target=OrvellaMicDevice_UID\n"
      "Input/Audio:media.role:My\\sRole\\e\\oa\\c\\\\b:target=other\\smic\n"
      "Input/Audio:media.role:Phone:target=\n"
      "Output/Audio:media.role:Music:target=speakers\n";
  // The channelVolumes key, the Phone kind with its empty value and the Output line add nothing.
  // The escaped key becomes "My Role=[a]\b", and the value other\smic becomes "other mic".
  const RememberedTargets expected{{"Input/Audio:application.name:parec", "OrvellaMicDevice_UID"},
                                   {"Input/Audio:media.role:My Role=[a]\\b", "other mic"}};
  // Every piece size from 1 byte up to the whole file is tried, so each line, each escape and each
  // CR LF pair gets split at every possible point.
  for (std::size_t piece = 1; piece <= file.size(); ++piece) {
    SCOPED_TRACE("pieces of " + std::to_string(piece) + " bytes");
    const auto read = parse(file, {}, piece);
    ASSERT_TRUE(read.targets) << read.why;
    EXPECT_EQ(*read.targets, expected);
  }
}

TEST(RememberedTargets, WhatIsNoKeyFileOrBeyondTheLimitsIsNotKnown) {
  // Small limits, so that the table shows their edges: lines up to 48 bytes kept, 40 bytes of targets.
  const RememberedTargetsLimits limits{48, 40};
  const std::string group = "[restore-stream]\n";
  const std::string aTarget = "Input/Audio:media.role:A:target=mic\n";  // 35 bytes and its newline
  struct Case {
    const char* name;
    std::string text;
    std::optional<RememberedTargets> targets;  // none: not known
  };
  const RememberedTargets a{{"Input/Audio:media.role:A", "mic"}};
  // "Input/Audio:media.role:A:target=" is 32 bytes, so 16 more bytes make a 48-byte line. In the
  // 40-byte cases, each kind "Input/Audio:A" or "Input/Audio:B" counts 13 bytes plus its node.
  const Case cases[] = {
      {"nothing at all", "", RememberedTargets{}},
      {"comments and empty lines before the group", "# state\n\n  \n" + group + aTarget, a},
      {"the last line without its newline", group + aTarget.substr(0, aTarget.size() - 1), a},
      {"lines of another system (CR LF)", "[restore-stream]\r\nInput/Audio:media.role:A:target=mic\r\n", a},
      {"white space around the key and before the value", group + "  Input/Audio:media.role:A:target \t= mic\n", a},
      {"a later line for the same kind wins", group + "Input/Audio:media.role:A:target=old\n" + aTarget, a},
      {"another group's capture targets", "[other]\n" + aTarget, RememberedTargets{}},
      {"the group again after another", "[other]\n" + group + aTarget, a},
      {"a translated key", group + "Input/Audio:media.role:A:target[de]=mic\n", RememberedTargets{}},
      {"a key before any group", aTarget + group, std::nullopt},
      {"a line that is no group, key or comment", group + aTarget + "Input/Audio:media.role:B\n", std::nullopt},
      {"... before the group", "garbage\n" + group + aTarget, std::nullopt},
      {"an empty key", group + "=mic\n", std::nullopt},
      {"a key with a stray bracket", group + "Input/Audio:x]:target=mic\n", std::nullopt},
      {"a key with a bracket before its translation", group + "In[put[de]=mic\n", std::nullopt},
      {"white space after the group", "[restore-stream] \t\n" + aTarget, a},
      {"more after the group", "[restore-stream] x\n" + aTarget, std::nullopt},
      {"a group of no name", "[]\n" + aTarget, std::nullopt},
      {"a group name with a bracket", "[restore[stream]\n" + aTarget, std::nullopt},
      {"a group name with a control character", "[restore\x01stream]\n" + aTarget, std::nullopt},
      {"a NUL byte", group + aTarget + std::string("Input/Audio:x\0y=1\n", 18), std::nullopt},
      {"a NUL byte in the last line", group + aTarget + std::string("#\0", 2), std::nullopt},
      // The limits: a capture target's line up to 48 bytes, with its "\r".
      {"a capture target's line of 48 bytes", group + "Input/Audio:media.role:A:target=" + std::string(16, 'm') + "\n",
       RememberedTargets{{"Input/Audio:media.role:A", std::string(16, 'm')}}},
      {"... of 48 bytes and a CR", group + "Input/Audio:media.role:A:target=" + std::string(16, 'm') + "\r\n",
       std::nullopt},
      {"... of 49 bytes", group + "Input/Audio:media.role:A:target=" + std::string(17, 'm') + "\n", std::nullopt},
      {"another capture line of 49 bytes", group + "Input/Audio:media.role:A:volume=" + std::string(17, '1') + "\n",
       std::nullopt},
      {"a capture line of 49 bytes in another group", "[other]\nInput/Audio:media.role:A:target=" + std::string(17, 'm') + "\n",
       RememberedTargets{}},
      {"a playback line of 100 bytes", group + "Output/Audio:media.role:A:volume=" + std::string(67, '1') + "\n" + aTarget, a},
      {"... its \"=\" past the 48 bytes", group + "Output/Audio:media.role:" + std::string(60, 'A') + ":volume=1\n" + aTarget, a},
      {"... without an \"=\"", group + "Output/Audio:media.role:" + std::string(80, 'A') + "\n" + aTarget, std::nullopt},
      {"... before any group", "Output/Audio:media.role:A:volume=" + std::string(67, '1') + "\n" + group + aTarget,
       std::nullopt},
      {"a comment of 100 bytes", group + "#" + std::string(99, 'c') + "\n" + aTarget, a},
      {"white space of 100 bytes", group + std::string(100, ' ') + "\n" + aTarget, std::nullopt},
      {"a group of 100 bytes, and capture targets in it", group + "[" + std::string(98, 'g') + "]\n" + aTarget,
       RememberedTargets{}},
      // 40 bytes of targets: each kind and node counted.
      {"targets of 40 bytes", group + "Input/Audio:A:target=" + std::string(11, 'm') + "\n" + "Input/Audio:B:target=mic\n",
       RememberedTargets{{"Input/Audio:A", std::string(11, 'm')}, {"Input/Audio:B", "mic"}}},
      {"targets of 41 bytes", group + "Input/Audio:A:target=" + std::string(12, 'm') + "\n" + "Input/Audio:B:target=mic\n",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Feeding whole, one byte at a time and in 7-byte pieces splits lines across calls. This
    // checks that the kept prefix, the length and any "=" past the limit carry over correctly from
    // one feed to the next.
    for (const std::size_t piece : {std::string::npos, std::size_t{1}, std::size_t{7}}) {
      const auto read = parse(c.text, limits, piece);
      EXPECT_EQ(read.targets, c.targets) << "pieces of " << piece << " bytes: " << read.why;
      // The parser must give a reason exactly when it gives no targets, so an unknown result
      // always says why.
      EXPECT_EQ(read.why.empty(), read.targets.has_value()) << "a reason with every text that tells nothing";
    }
  }
}

// Each test gets a new temporary folder, and TearDown removes it with everything the test made in
// it.
class RememberedTargetsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "orvella-remembered-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(pattern.data()));
    // dir_ is set only after mkdtemp succeeds, so TearDown removes nothing when SetUp failed.
    dir_ = pattern;
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  // Binary mode writes the text byte for byte, including the NUL bytes in the random file.
  void put(const fs::path& p, const std::string& text) const { std::ofstream(dir_ / p, std::ios::binary) << text; }

  fs::path dir_;
};

TEST_F(RememberedTargetsFileTest, TheWholeFileIsReadAndWhatIsNoFileToReadIsNotKnown) {
  const std::string target = "Input/Audio:media.role:Hostile:target=second-mic\n";
  // A long-lived desktop's file: 3 MiB of other streams' lines, a capture target at each end.
  std::string large = "[restore-stream]\nInput/Audio:media.role:First:target=raw-mic\n";
  // Appending continues until 3 MiB, so the file takes many 64 KiB reads. Only its first and last
  // lines are capture targets, so the kept bytes stay small.
  for (int i = 0; large.size() < (std::size_t{3} << 20); ++i) {
    large += "Output/Audio:application.name:player-" + std::to_string(i) + ":channelVolumes=1.0;1.0;\n";
  }
  large += target;
  put("large", large);
  put("state", "[restore-stream]\n" + target);
  put("empty", "");
  std::string garbage(std::size_t{2} << 20, '\0');
  // A fixed seed gives the same bytes on every run, which keeps the expected reason stable.
  std::mt19937 random(46);
  for (auto& byte : garbage) byte = static_cast<char>(random());
  put("garbage", garbage);
  put("text", "a file of notes, no key file\n");
  // This FIFO never has a writer, so an open that waited for one would never return.
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  fs::create_directory(dir_ / "folder");
  fs::create_symlink(dir_ / "state", dir_ / "link");
  fs::create_symlink(dir_ / "nothing", dir_ / "dangling");
  fs::create_symlink(dir_ / "loop-b", dir_ / "loop-a");
  // Each link names the other, so open fails on the loop and never reaches a file.
  fs::create_symlink(dir_ / "loop-a", dir_ / "loop-b");
  // This link points to a regular file, and the "not-a-folder/restore-stream" case below uses it
  // as a folder.
  fs::create_symlink(dir_ / "state", dir_ / "not-a-folder");

  const RememberedTargets hostile{{"Input/Audio:media.role:Hostile", "second-mic"}};
  struct Case {
    const char* name;
    std::string path;
    std::optional<RememberedTargets> targets;
    std::string why;  // part of the reason
  };
  // why is matched as a substring, so an empty why accepts any reason. The last check below still
  // requires an empty reason whenever targets are expected.
  const Case cases[] = {
      {"a state file", "state", hostile, ""},
      {"3 MiB", "large", RememberedTargets{{"Input/Audio:media.role:First", "raw-mic"}, {"Input/Audio:media.role:Hostile", "second-mic"}}, ""},
      {"an empty file", "empty", RememberedTargets{}, ""},
      {"no file (nothing stored yet)", "absent", RememberedTargets{}, ""},
      {"no folder", "absent/restore-stream", RememberedTargets{}, ""},
      {"a link to the file", "link", hostile, ""},
      {"2 MiB of random bytes", "garbage", std::nullopt, "line 1"},
      {"a text that is no key file", "text", std::nullopt, "line 1 is neither a group, a key nor a comment"},
      {"a pipe", "pipe", std::nullopt, "a pipe"},
      {"a folder", "folder", std::nullopt, "a folder"},
      {"a link to nothing", "dangling", std::nullopt, "a link to nothing"},
      {"links that go round", "loop-a", std::nullopt, "symbolic links"},
      {"a file where a folder is", "not-a-folder/restore-stream", std::nullopt, "Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = readRememberedTargets(dir_ / c.path);  // a pipe waited for would hang here
    EXPECT_EQ(read.targets, c.targets) << read.why;
    EXPECT_NE(read.why.find(c.why), std::string::npos) << read.why;
    EXPECT_EQ(read.why.empty(), read.targets.has_value()) << read.why;
  }
}

}  // namespace
}  // namespace orvella::audioserver
