// Which bytes form UTF-8 code points, and the printable form of a name for messages.
#include "platform/text/Utf8.h"

#include <gtest/gtest.h>

namespace orvella::utf8 {
namespace {

// Each case gives its bytes with the length expected plainly and with noncharacters refused; the
// two differ only for noncharacters.
TEST(Utf8, SequenceLengthsOfWellFormedAndIllFormedBytes) {
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t length, lengthRefusingNoncharacters;
  };
  // "\xc3" "a" is split into two literals, since a hex escape would otherwise take the 'a' as one
  // more hex digit.
  const Case cases[] = {
      {"ASCII", "a", 1, 1},
      {"NUL", std::string(1, '\0'), 1, 1},
      {"two bytes", "\xc3\xa9", 2, 2},
      {"three bytes", "\xe2\x82\xac", 3, 3},
      {"four bytes", "\xf0\x9f\x8e\xa5", 4, 4},
      {"the highest code point", "\xf4\x8f\xbf\xbd", 4, 4},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", 0, 0},
      {"a continuation byte alone", "\x80", 0, 0},
      {"0xff", "\xff", 0, 0},
      {"a five-byte lead", "\xf8\x88\x80\x80\x80", 0, 0},
      {"cut short", "\xe2\x82", 0, 0},
      {"cut short by ASCII", "\xc3" "a", 0, 0},
      {"cut short by another lead", "\xe2\xc3\xa9", 0, 0},
      {"an overlong slash", "\xc0\xaf", 0, 0},
      {"an overlong three-byte form", "\xe0\x80\xaf", 0, 0},
      {"the last overlong four-byte form", "\xf0\x8f\xbf\xbf", 0, 0},
      {"the first UTF-16 surrogate", "\xed\xa0\x80", 0, 0},
      {"the last UTF-16 surrogate", "\xed\xbf\xbf", 0, 0},
      {"a low surrogate", "\xed\xb0\x80", 0, 0},
      {"the last before the surrogates", "\xed\x9f\xbf", 3, 3},
      {"the first after the surrogates", "\xee\x80\x80", 3, 3},
      {"noncharacter U+FDD0", "\xef\xb7\x90", 3, 0},
      {"noncharacter U+FDEF", "\xef\xb7\xaf", 3, 0},
      {"U+FDF0", "\xef\xb7\xb0", 3, 3},
      {"noncharacter U+FFFE", "\xef\xbf\xbe", 3, 0},
      {"noncharacter U+10FFFF", "\xf4\x8f\xbf\xbf", 4, 0},
      {"U+FFFD", "\xef\xbf\xbd", 3, 3},
      {"empty", "", 0, 0},
  };
  // SCOPED_TRACE puts the case's name on any failure inside the loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sequenceLength(c.bytes), c.length);
    EXPECT_EQ(sequenceLength(c.bytes, Noncharacters::refused), c.lengthRefusingNoncharacters);
  }
  // No byte from F8 to FF leads a sequence, whatever follows it (read as a four-byte lead, F9 to FC
  // with three continuation bytes would make code points within U+10FFFF).
  for (int lead = 0xf8; lead <= 0xff; ++lead) {
    // Each lead is followed by five continuation bytes, and every prefix is checked, from the lead
    // alone to all six bytes, so neither a short tail nor a complete one lets the lead start a
    // sequence.
    const std::string bytes = std::string(1, static_cast<char>(lead)) + "\x80\x80\x80\x80\x80";
    for (std::size_t size = 1; size <= bytes.size(); ++size) {
      EXPECT_EQ(sequenceLength(bytes.substr(0, size)), 0u) << std::hex << lead << " and " << size - 1 << " bytes more";
    }
  }
  // isValid walks the whole text: an empty text is valid, while one byte that starts no complete
  // sequence makes the same name invalid.
  EXPECT_TRUE(isValid("/run/user/1000/caf\xc3\xa9"));
  EXPECT_TRUE(isValid(""));
  EXPECT_FALSE(isValid("/run/user/1000/caf\xe9"));
  // Refusing noncharacters carries through isValid as well.
  EXPECT_FALSE(isValid("/run/\xef\xb7\x90", Noncharacters::refused));
}

TEST(Utf8, PrintableKeepsUtf8AndEscapesTheRest) {
  EXPECT_EQ(printable("/run/caf\xc3\xa9"), "/run/caf\xc3\xa9");
  // An ill-formed byte is escaped on its own, and reading resumes at the next byte.
  EXPECT_EQ(printable("/run/caf\xe9/x"), "/run/caf\\xe9/x");
  // Control characters are escaped even though each is well-formed UTF-8.
  EXPECT_EQ(printable("a\nb\tc\x7f"), "a\\x0ab\\x09c\\x7f");
  // A sequence cut short is escaped byte by byte.
  EXPECT_EQ(printable("\xe2\x82"), "\\xe2\\x82");
}

}  // namespace
}  // namespace orvella::utf8
