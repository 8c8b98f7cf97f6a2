// The strict UTF-8 decoder and the ASCII helpers.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/utf8.h"

namespace glent {
namespace {

TEST(Utf8Test, AcceptsOnlyShortestFormsOfScalarValues) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::size_t> utf16_units;  // nullopt: invalid
  };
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
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8::Utf16Length(c.text), c.utf16_units);
    EXPECT_EQ(utf8::IsValid(c.text), c.utf16_units.has_value());
  }
  const utf8::CodePoint cp = utf8::DecodeFirst("\xF0\x9F\x98\x80z");
  EXPECT_EQ(cp.value, U'\U0001F600');
  EXPECT_EQ(cp.length, 4u);
  EXPECT_EQ(utf8::DecodeFirst("\xC1\x83").length, 0u);
}

TEST(AsciiTest, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(ascii::ToLower("C:\\Program Files\\\xC3\x9C"), "c:\\program files\\\xC3\x9C");
  EXPECT_TRUE(ascii::EqualsIgnoreCase("TASKKILL.EXE", "taskkill.exe"));
  EXPECT_FALSE(ascii::EqualsIgnoreCase("a", "ab"));
  EXPECT_FALSE(ascii::EqualsIgnoreCase("@", "`"));  // one apart from A and a
  EXPECT_TRUE(ascii::HasDriveLetter("c:"));
  EXPECT_TRUE(ascii::HasDriveLetter("Z:\\x"));
  EXPECT_FALSE(ascii::HasDriveLetter("1:\\x"));
  EXPECT_FALSE(ascii::HasDriveLetter("C"));
}

TEST(AsciiTest, SplitsSearchListsAsWindowsReadsPath) {
  EXPECT_EQ(ascii::SplitSearchList("C:\\a;;\"C:\\b;c\";C:\\d;"),
            (std::vector<std::string>{"C:\\a", "C:\\b;c", "C:\\d"}));
  EXPECT_TRUE(ascii::SplitSearchList("").empty());
}

}  // namespace
}  // namespace glent
