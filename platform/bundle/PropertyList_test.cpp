/*
 * Checks PropertyList against XML text and against binary lists built byte by byte with Bplist:
 * ordinary Info dictionaries read back with every value kind, and malformed or hostile lists read
 * as nothing. Each hostile case also records which layer refuses it, the checks before libplist or
 * libplist itself, through passesInputChecks. A list that could expand without bound is parsed in
 * a forked child whose resident memory and running time are bounded. The Bundle tests build a
 * throwaway "X.app" folder under the temporary directory and check how a bundle is found from its
 * executable and how the executable name is checked.
 */
#include "platform/bundle/PropertyList.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/bundle/Bundle.h"
#include "platform/bundle/TestBinaryPlist.h"

namespace orvella {
namespace {

// Holds one value of each kind read here, entity escapes, an empty string, a nested dictionary and
// an array, together with an XML declaration, a DOCTYPE and a comment that xmlShapeAcceptable must
// skip.
constexpr const char* kInfo = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<!-- the extension -->
<dict>
  <key>CFBundleIdentifier</key><string>dev.tessaly.orvella.cameraext</string>
  <key>CFBundleVersion</key>
  <string>12</string>
  <key>Count</key><integer>-7</integer>
  <key>Scale</key><real>0.5</real>
  <key>Flag</key><true/>
  <key>Name</key><string>A &amp; B &lt;c&gt;</string>
  <key>Empty</key><string/>
  <key>CMIOExtension</key>
  <dict>
    <key>CMIOExtensionMachServiceName</key><string>svc</string>
  </dict>
  <key>List</key><array><string>x</string><integer>2</integer></array>
</dict>
</plist>
)";

TEST(PropertyList, ReadsAnInfoDictionary) {
  auto p = PropertyList::parse(kInfo);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p->find("CFBundleVersion")->asString(), "12");
  EXPECT_EQ(*p->find("Count")->asInteger(), -7);
  EXPECT_EQ(*p->find("Scale")->asReal(), 0.5);
  EXPECT_TRUE(*p->find("Flag")->asBoolean());
  // libplist decodes the entities, so the stored text holds the plain characters.
  EXPECT_EQ(*p->find("Name")->asString(), "A & B <c>");
  EXPECT_EQ(*p->find("Empty")->asString(), "");
  EXPECT_EQ(*p->find("CMIOExtension")->find("CMIOExtensionMachServiceName")->asString(), "svc");
  ASSERT_TRUE(p->find("List")->asArray());
  EXPECT_EQ(p->find("List")->asArray()->size(), 2u);
  EXPECT_EQ(p->find("Missing"), nullptr);
  // find on an integer is not a dictionary lookup and gives null instead of failing.
  EXPECT_EQ(p->find("Count")->find("x"), nullptr);
}

TEST(PropertyList, RefusesMalformedInput) {
  const char* bad[] = {
      "",
      "<plist><dict><key>a</key><string>x</dict></plist>",  // unclosed string
      "not a property list at all",
      "<plist><dict><key>a</key><data>AAAA</data></dict></plist>",  // a kind of value we do not read
  };
  for (const char* text : bad) EXPECT_FALSE(PropertyList::parse(text)) << text;
  // 100 nested arrays pass kMaxDepth (32) at the 33rd opening tag, so xmlShapeAcceptable refuses
  // before libplist reads anything.
  std::string deep = "<plist>";
  for (int i = 0; i < 100; ++i) deep += "<array>";
  for (int i = 0; i < 100; ++i) deep += "</array>";
  deep += "</plist>";
  EXPECT_FALSE(PropertyList::parse(deep));
}

using testing::Bplist;

// Parses in a child process whose memory a watchdog bounds (an address-space limit would not:
// the sanitizers reserve terabytes up front), so that a list that expands without bound fails in
// seconds instead of taking the machine's memory first. What became of it: "refused", "read",
// "over 256 MB", "ended by signal N" or "still running after a minute".
std::string parsedInABoundedChild(const std::string& bytes) {
  // Memory is measured from the child's own baseline after fork, so the test process's size does
  // not count against the 256 MB.
  constexpr long kMegabytes = 256;
  auto residentBytes = [] {
    long pages = 0, resident = 0;
    // The second field of /proc/self/statm is the resident size in pages; a failed read counts as
    // zero.
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
      std::fclose(statm);
    }
    return resident * ::sysconf(_SC_PAGESIZE);
  };
  const pid_t child = ::fork();
  if (child == 0) {
    // The watchdog thread exists only in the child, and _exit(3) ends it without running
    // destructors; exit code 3 is what the parent reports as over the limit.
    const long limit = residentBytes() + kMegabytes * 1024 * 1024;
    std::thread([limit, residentBytes] {
      for (;;) {
        if (residentBytes() > limit) ::_exit(3);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }).detach();
    ::_exit(PropertyList::parse(bytes) ? 1 : 0);
  }
  if (child < 0) return "cannot fork";
  int status = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  // Polls without blocking every 5 ms so the one-minute deadline can be enforced; after SIGKILL
  // the child is reaped so it leaves no zombie.
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return "still running after a minute";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
  // Exit codes 0 and 1 come from the parse result in the child and 3 from the watchdog; any other
  // status is reported as it stands.
  switch (WEXITSTATUS(status)) {
    case 0: return "refused";
    case 1: return "read";
    case 3: return "over " + std::to_string(kMegabytes) + " MB";
    default: return "ended with status " + std::to_string(WEXITSTATUS(status));
  }
}

// Object 0 is a dictionary whose keys are objects 1 and 3 and whose values are 2 and 4, so the
// UTF-16 key maps to 7 and is looked up with the UTF-8 spelling libplist converts it to.
TEST(PropertyList, ReadsABinaryInfoDictionary) {
  const std::string good =
      Bplist{{Bplist::dict({{1, 2}, {3, 4}}), Bplist::ascii("CFBundleExecutable"), Bplist::ascii("OrvellaMic"),
              Bplist::utf16(u"Zähler"), Bplist::integer(7)}}
          .bytes();
  auto p = PropertyList::parse(good);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p->find("CFBundleExecutable")->asString(), "OrvellaMic");
  EXPECT_EQ(*p->find("Zähler")->asInteger(), 7);
}

// Each of these used to abort the reader (libplist asserts on a NUL in a string or key), overflow
// its stack (libplist builds and frees recursively) or expand shared objects without bound. Each
// reads as nothing, and a good list still reads afterwards.
TEST(PropertyList, RefusesHostileListsWithoutAbortingAndStillReadsGoodOnes) {
  using B = Bplist;
  auto nestedXml = [](int depth) {
    std::string s = "<plist>";
    for (int i = 0; i < depth; ++i) s += "<array>";
    for (int i = 0; i < depth; ++i) s += "</array>";
    return s + "</plist>";
  };
  // Object i is an array holding only i+1, ending in a string, so `depth` arrays stand above one
  // string. References of 3 bytes reach up to 16777215, enough for 100000 objects; one byte
  // reaches only 255.
  auto chain = [](int depth, int refSize) {
    B b{{}, refSize};
    for (int i = 0; i < depth; ++i) b.objects.push_back(B::array({i + 1}, refSize));
    b.objects.push_back(B::ascii("end"));
    return b.bytes();
  };
  // Nine arrays each refer twelve times to the next, ending in a string. Expanded sizes from the
  // bottom are 1, 13, 157, 1885, 22621; while summing the fourth array's children the count passes
  // kMaxNodes at 1 + 5 × 22621 = 113106, so BinaryShape refuses.
  B laughs;
  for (int i = 0; i < 9; ++i) laughs.objects.push_back(B::array(std::vector<int>(12, i + 1)));
  laughs.objects.push_back(B::ascii("lol"));
  // Which layer refuses: the checks before libplist reads the list, or libplist itself. A list
  // that could expand without bound is parsed in a child of bounded memory.
  enum Refusal { beforeLibplist, byLibplist, beforeLibplistInABoundedChild };
  // Cases refuse before libplist unless they say otherwise.
  struct Case {
    const char* what;
    std::string bytes;
    Refusal refusal = beforeLibplist;
  } cases[] = {
      {"XML string with a NUL byte", std::string("<plist><string>a\0b</string></plist>", 35)},
      {"XML key with a NUL byte", std::string("<plist><dict><key>a\0b</key><string>x</string></dict></plist>", 61)},
      {"XML string with a NUL character reference", "<plist><string>a&#0;b</string></plist>", byLibplist},
      {"binary key with U+0000", B{{B::dict({{1, 2}}), B::utf16(std::u16string(u"\u00e9\0x", 3)), B::ascii("v")}}.bytes()},
      {"binary ASCII key with a NUL", B{{B::dict({{1, 2}}), B::ascii(std::string("a\0b", 3)), B::ascii("v")}}.bytes()},
      {"binary string with U+0000", B{{B::dict({{1, 2}}), B::ascii("k"), B::utf16(std::u16string(u"\u00e9\0", 2))}}.bytes()},
      {"binary ASCII string with a NUL", B{{B::array({1}), B::ascii(std::string("x\0y", 3))}}.bytes()},
      {"XML nested 140000 deep", nestedXml(140000)},
      {"XML nested one past the limit", nestedXml(PropertyList::kMaxDepth + 1)},
      {"binary nested 100000 deep", chain(100000, 3)},
      {"binary nested one past the limit", chain(PropertyList::kMaxDepth + 1, 1)},
      {"binary objects shared 12^9 times", laughs.bytes(), beforeLibplistInABoundedChild},
      {"binary cycle", B{{B::array({1}), B::array({0})}}.bytes()},
      {"binary self-reference", B{{B::array({0})}}.bytes()},
      {"binary reference past the objects", B{{B::array({5})}}.bytes()},
      {"binary reference equal to the object count", B{{B::array({1})}}.bytes()},
      {"binary key that is not a string", B{{B::dict({{1, 1}}), B::integer(3)}}.bytes()},
      {"binary of another version", B{{B::ascii("x")}}.bytes("bplist15")},
      {"binary truncated", B{{B::array({1}), B::ascii("x")}}.bytes().substr(0, 30)},
      {"binary string longer than the file", [] {
         // Byte 10 is the string's marker: 8 bytes of magic, then the array's marker and its one
         // reference. 0x5E is an ASCII string of 14 characters, more than lie before the offset
         // table, so fits() fails.
         std::string b = B{{B::array({1}), B::ascii("xy")}}.bytes();
         b[10] = char(0x5E);  // the string claims 14 characters
         return b;
       }()},
      {"binary offset outside the objects", [] {
         // The one object starts at offset 8 and the four-byte offset table follows it; its last
         // byte is the offset's low byte, so the offset becomes 127, which lies past the table's
         // start and is refused.
         std::string b = B{{B::ascii("x")}}.bytes();
         b[b.size() - 32 - 1] = char(0x7F);  // the one offset points into the trailer
         return b;
       }()},
      {"XML nested past the limit with closing tags in comments", [] {
         // Each comment hides a closing tag; if comments were not skipped the count would fall
         // back after every opening and 40 levels would pass the 32 allowed.
         std::string s = "<plist>";
         for (int i = 0; i < 40; ++i) s += "<array><!-- </array> -->";
         for (int i = 0; i < 40; ++i) s += "</array>";
         return s + "</plist>";
       }()},
  };
  for (const auto& c : cases) {
    if (c.refusal == beforeLibplistInABoundedChild) {
      EXPECT_EQ(parsedInABoundedChild(c.bytes), "refused") << c.what;
    } else {
      EXPECT_FALSE(PropertyList::parse(c.bytes)) << c.what;
    }
    // Only the NUL character reference passes the checks of its own; every other case must be
    // caught before libplist sees it.
    EXPECT_EQ(PropertyList::passesInputChecks(c.bytes), c.refusal == byLibplist) << c.what;
    // A good list still reads after each refusal, so no refusal leaves the parser unable to read.
    EXPECT_TRUE(PropertyList::parse(kInfo)) << "after " << c.what;
  }
  EXPECT_TRUE(PropertyList::passesInputChecks(kInfo));
  // At the limit still reads.
  EXPECT_TRUE(PropertyList::parse(nestedXml(PropertyList::kMaxDepth)));
  // 31 arrays above a string keep the walk's stack within kMaxDepth + 1 frames.
  EXPECT_TRUE(PropertyList::parse(chain(PropertyList::kMaxDepth - 1, 1)));
  // The closing tags inside the comment do not close the array, so its one item is the string.
  auto commented = PropertyList::parse("<plist><array><!-- </array></array> --><string>a</string></array></plist>");
  ASSERT_TRUE(commented);
  EXPECT_EQ(*commented->asArray()->at(0).asString(), "a");
  // Shared objects within bounds read as copies.
  auto shared = PropertyList::parse(B{{B::array({1, 1, 1}), B::ascii("same")}}.bytes());
  ASSERT_TRUE(shared);
  ASSERT_EQ(shared->asArray()->size(), 3u);
  EXPECT_EQ(*shared->asArray()->at(2).asString(), "same");
}

// The folder, the missing file and the file one byte over kMaxBytes all give no value from read();
// only the good file reads.
TEST(PropertyList, AFileThatCannotBeReadReadsAsNothing) {
  const auto root = std::filesystem::temp_directory_path() / ("orvella-plist-read-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "Info.plist");
  EXPECT_FALSE(PropertyList::read(root / "Info.plist"));  // a folder
  EXPECT_FALSE(PropertyList::read(root / "missing.plist"));
  std::ofstream(root / "big.plist") << std::string(PropertyList::kMaxBytes + 1, ' ');
  EXPECT_FALSE(PropertyList::read(root / "big.plist"));
  std::ofstream(root / "good.plist") << kInfo;
  EXPECT_TRUE(PropertyList::read(root / "good.plist"));
  std::filesystem::remove_all(root);
}

TEST(Bundle, AnExecutableNameMustBeAPlainFileName) {
  // Leading dots, dashes, spaces and inner dots are all plain names; only the whole names "." and
  // ".." are refused.
  for (const char* name : {"OrvellaMic", "Orvella Mic", "a.b", "..a", "-x"}) EXPECT_TRUE(Bundle::isPlainFileName(name)) << name;
  for (std::string_view name : {std::string_view(""), std::string_view("."), std::string_view(".."), std::string_view("a/b"),
                                std::string_view("/bin/sh"), std::string_view("../x"), std::string_view("a\0b", 3)}) {
    EXPECT_FALSE(Bundle::isPlainFileName(name)) << name;
  }
}

TEST(Bundle, FindsItselfFromItsExecutableAndReadsItsInfo) {
  auto root = std::filesystem::temp_directory_path() / ("orvella-bundle-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "X.app" / "Contents" / "MacOS");
  std::ofstream(root / "X.app" / "Contents" / "Info.plist")
      << "<plist><dict><key>CFBundleExecutable</key><string>X</string></dict></plist>";
  // The path has the shape Contents/MacOS/<name>, so the bundle is the folder two levels above
  // Contents.
  auto bundle = Bundle::containing(root / "X.app" / "Contents" / "MacOS" / "X");
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->path(), root / "X.app");
  EXPECT_EQ(bundle->executablePath(), root / "X.app" / "Contents" / "MacOS" / "X");
  // A path without Contents/MacOS gives no bundle.
  EXPECT_FALSE(Bundle::containing(root / "bin" / "X"));
  // A CFBundleExecutable holding path separators is refused, so executablePath cannot point
  // outside Contents/MacOS.
  std::ofstream(root / "X.app" / "Contents" / "Info.plist")
      << "<plist><dict><key>CFBundleExecutable</key><string>../../evil</string></dict></plist>";
  EXPECT_FALSE(Bundle(root / "X.app").executablePath());
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace orvella
