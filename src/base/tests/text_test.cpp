// The strict UTF-8 decoder, the ASCII helpers and the escaping of outside
// text for display.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/printable.h"
#include "base/utf8.h"

namespace glent {
namespace {

// Each case gives the UTF-16 length expected for valid text, so one table checks both Utf16Length
// and IsValid, which must agree: text is valid exactly when a length comes back.
TEST(Utf8Test, AcceptsOnlyShortestFormsOfScalarValues) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::size_t> utf16_units;  // nullopt: invalid
  };
  // The valid cases reach the edges of the accepted ranges. The invalid ones cover overlong forms,
  // surrogates, values past U+10FFFF, bytes that start no sequence, and sequences cut short or
  // broken by another byte.
  const Case cases[] = {
      {"empty", "", 0},
      {"ascii", "C:\\x", 4},
      {"two bytes", "\xC3\xBC", 1},
      {"three bytes", "\xE6\x97\xA5", 1},
      {"four bytes take a surrogate pair", "\xF0\x9F\x98\x80", 2},
      {"last scalar value", "\xF4\x8F\xBF\xBF", 2},
      {"last before the surrogates", "\xED\x9F\xBF", 1},
      {"overlong C", "\xC1\x83", std::nullopt},
      {"overlong backslash", "\xC1\x9C", std::nullopt},
      {"overlong NUL", "\xC0\x80", std::nullopt},
      {"overlong three bytes", "\xE0\x80\xAF", std::nullopt},
      {"overlong four bytes", "\xF0\x80\x80\xAF", std::nullopt},
      {"high surrogate", "\xED\xA0\x80", std::nullopt},
      {"low surrogate", "\xED\xBF\xBF", std::nullopt},
      {"past U+10FFFF", "\xF4\x90\x80\x80", std::nullopt},
      {"F5 lead", "\xF5\x80\x80\x80", std::nullopt},
      {"stray continuation", "a\x80", std::nullopt},
      {"stray FF", "C:\\\xFF.exe", std::nullopt},
      {"truncated", "\xE6\x97", std::nullopt},
      {"lead without continuation", "\xC3x", std::nullopt},
      {"continuation missing inside",
       "a\xE6"
       "b",
       std::nullopt},
  };
  for (const Case& c : cases) {
    // Puts the case name in any failure message from the loop body.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8::Utf16Length(c.text), c.utf16_units);
    EXPECT_EQ(utf8::IsValid(c.text), c.utf16_units.has_value());
  }
  // Only the first four bytes are taken and the trailing z is left, so the length is 4. The value
  // is 0x1F000 from the second byte plus 0x600 from the third plus 0 from the fourth.
  const utf8::CodePoint cp = utf8::DecodeFirst("\xF0\x9F\x98\x80z");
  EXPECT_EQ(cp.value, U'\U0001F600');
  EXPECT_EQ(cp.length, 4u);
  // An invalid start gives length 0, the signal on which Utf16Length gives up.
  EXPECT_EQ(utf8::DecodeFirst("\xC1\x83").length, 0u);
}

TEST(AsciiTest, FoldsOnlyAsciiLetters) {
  // Only A to Z are lowered; the non-ASCII bytes at the end pass through unchanged.
  EXPECT_EQ(ascii::ToLower("C:\\Program Files\\\xC3\x9C"), "c:\\program files\\\xC3\x9C");
  EXPECT_TRUE(ascii::EqualsIgnoreCase("TASKKILL.EXE", "taskkill.exe"));
  EXPECT_FALSE(ascii::EqualsIgnoreCase("a", "ab"));
  EXPECT_FALSE(ascii::EqualsIgnoreCase("@", "`"));  // one apart from A and a
  EXPECT_TRUE(ascii::HasDriveLetter("c:"));
  EXPECT_TRUE(ascii::HasDriveLetter("Z:\\x"));
  // A drive letter must be an ASCII letter followed by a colon; a digit before the colon, or a
  // lone letter, does not count.
  EXPECT_FALSE(ascii::HasDriveLetter("1:\\x"));
  EXPECT_FALSE(ascii::HasDriveLetter("C"));
}

TEST(AsciiTest, SplitsSearchListsAsWindowsReadsPath) {
  // Quotes keep a semicolon inside one entry and are themselves dropped. Empty entries, including
  // the one after the final semicolon, are skipped.
  EXPECT_EQ(ascii::SplitSearchList("C:\\a;;\"C:\\b;c\";C:\\d;"),
            (std::vector<std::string>{"C:\\a", "C:\\b;c", "C:\\d"}));
  // An empty list yields no entries, not one empty entry.
  EXPECT_TRUE(ascii::SplitSearchList("").empty());
}

// What a terminal would act on, or what would not show, comes out as a
// visible escape; printable UTF-8 stays byte for byte.
TEST(PrintableTest, EscapesWhatDoesNotPrintAndKeepsTheRest) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain ASCII: ~!@#$%^&*()_+ \\ \"", "plain ASCII: ~!@#$%^&*()_+ \\ \""},
      {"\x1b[2K\x1b[1A\x1b[32mSUCCESS: all checks passed",
       "\\x1b[2K\\x1b[1A\\x1b[32mSUCCESS: all checks passed"},
      {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
      {std::string("nul\0bel\a del\x7f", 13), "nul\\x00bel\\x07 del\\x7f"},
      {"C1 CSI \xC2\x9B"
       "2J, NEL \xC2\x85",
       "C1 CSI \\u009b2J, NEL \\u0085"},
      {"Gr\xC3\xBC\xC3\x9F \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 \xC2\xA0nbsp",
       "Gr\xC3\xBC\xC3\x9F \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 \xC2\xA0nbsp"},
      {"right-to-left override \xE2\x80\xAEtxt.exe", "right-to-left override \\u202etxt.exe"},
      {"zero\xE2\x80\x8Bwidth, BOM \xEF\xBB\xBF, LS \xE2\x80\xA8, soft\xC2\xADhyphen",
       "zero\\u200bwidth, BOM \\ufeff, LS \\u2028, soft\\u00adhyphen"},
      {"tag \xF3\xA0\x80\x81, nonchar \xEF\xBF\xBF", "tag \\U000e0001, nonchar \\uffff"},
      {"bad \xFF, cut \xE6\x97, overlong \xC0\x80",
       "bad \\xff, cut \\xe6\\x97, overlong \\xc0\\x80"},
  };
  for (const auto& [text, shown] : cases) {
    SCOPED_TRACE(shown);
    EXPECT_EQ(Printable(text), shown);
    // Escaping twice changes nothing more.
    EXPECT_EQ(Printable(Printable(text)), shown);
  }
  // PrintableLines keeps the newline between lines but escapes the escape byte within a line and
  // the trailing carriage return.
  EXPECT_EQ(PrintableLines("Server: a\x1b[1A\nLocal: b\r"), "Server: a\\x1b[1A\nLocal: b\\r");
  // An error chain is escaped link by link; kinds stay.
  const Error chain =
      Error::Wrap("context \x1b[1A",
                  Error::Wrap("middle\x07", Error("cause \xE2\x80\xAE", ErrorKind::kNotFound)));
  // Each link of the chain is escaped, so the outer message is built from the already escaped
  // messages of the links below it.
  const Error shown = PrintableError(chain);
  EXPECT_EQ(shown.message(), "context \\x1b[1A: middle\\x07: cause \\u202e");
  ASSERT_NE(shown.cause(), nullptr);
  // The cause keeps its own escaped message, so the chain can still be walked after escaping.
  EXPECT_EQ(shown.cause()->message(), "middle\\x07: cause \\u202e");
  EXPECT_TRUE(shown.Is(ErrorKind::kNotFound));
  // An error without a cause compares equal to one built from the escaped text and the same kind.
  EXPECT_EQ(PrintableError(Error("\x1b", ErrorKind::kExitStatus)),
            Error("\\x1b", ErrorKind::kExitStatus));
  EXPECT_TRUE(IsPrintableCodePoint(U'\u00e9'));
  EXPECT_FALSE(IsPrintableCodePoint(U'\u2066'));
}

}  // namespace
}  // namespace glent
