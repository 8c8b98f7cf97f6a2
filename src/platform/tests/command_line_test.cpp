#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace glent::platform {
namespace {

TEST(QuoteArgumentTest, QuotesOnlyWhatTheSplittingRulesWouldChange) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"abc", "abc"},
      {"", R"("")"},
      {"a b", R"("a b")"},
      {"a\tb", "\"a\tb\""},
      {"a\nb", "\"a\nb\""},
      {R"(a\b)", R"(a\b)"},  // backslashes alone mean themselves
      {R"(\\server\share)", R"(\\server\share)"},
      {R"(x\)", R"(x\)"},            // unquoted: a trailing backslash is safe
      {R"(a\\b c)", R"("a\\b c")"},  // not before a quote: kept as they are
      {R"(a")", R"("a\"")"},
      {R"(a\")", R"("a\\\"")"},          // 1 backslash + quote -> 3 + quote
      {R"(a\\\"b)", R"("a\\\\\\\"b")"},  // 3 backslashes + quote -> 7 + quote
      {R"(C:\Program Files\Glent\)", R"("C:\Program Files\Glent\\")"},
      {R"(dir\\ )", R"("dir\\ ")"},
      {R"(two\\ \\)", R"("two\\ \\\\")"},  // doubled only before the closing quote
      {R"(" --flag=x)", R"("\" --flag=x")"},
      {R"("")", R"("\"\"")"},
      {"日本 語", "\"日本 語\""},
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteArgument(c.in), c.out) << "input: " << c.in;
}

TEST(BuildCommandLineTest, JoinsProgramAndArguments) {
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string line;
  };
  const Case cases[] = {
      {"TASKKILL", {"/T", "/F", "/PID", "42"}, "TASKKILL /T /F /PID 42"},
      // The program name has no escapes: a trailing backslash stays single.
      {R"(C:\Program Files\Glent\overseer)", {}, R"("C:\Program Files\Glent\overseer")"},
      {R"(C:\a b\)", {""}, R"("C:\a b\" "")"},
      {R"(C:\x\osqueryd)",
       {"-S", "select uuid from system_info"},
       R"(C:\x\osqueryd -S "select uuid from system_info")"},
  };
  for (const Case& c : cases) {
    Result<std::string> line = BuildCommandLine(c.program, c.args);
    ASSERT_TRUE(line.has_value()) << line.error().message();
    EXPECT_EQ(*line, c.line);
  }
}

TEST(BuildCommandLineTest, RefusesWhatCannotBeRepresented) {
  using namespace std::string_literals;
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {"a\0b"s, {}, "exec: program name contains a NUL character"},
      {"prog", {"ok", "x\0y"s}, "exec: argument 2 contains a NUL character"},
      {R"(C:\"odd"\x)", {}, "exec: program name contains a double quote"},
      {"prog", {"\xff"}, "exec: argument 1 is not valid UTF-8"},
      {"prog\xc3", {}, "exec: program name is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    Result<std::string> line = BuildCommandLine(c.program, c.args);
    ASSERT_FALSE(line.has_value()) << c.message;
    EXPECT_EQ(line.error().message(), c.message);
    EXPECT_EQ(line.error().kind(), ErrorKind::kInvalidArgument);
  }
}

TEST(BuildCommandLineTest, LengthLimitCountsUtf16Units) {
  // "p" + " " + argument: the line takes 2 + n units and must stay below
  // 32767, which leaves room for the terminating NUL.
  const std::size_t longest = kMaxCommandLineUnits - 1 - 2;
  std::vector<std::string> args = {std::string(longest, 'x')};
  EXPECT_TRUE(BuildCommandLine("p", args).has_value());

  args[0].push_back('x');
  Result<std::string> line = BuildCommandLine("p", args);
  ASSERT_FALSE(line.has_value());
  EXPECT_EQ(line.error().kind(), ErrorKind::kInvalidArgument);
  EXPECT_EQ(line.error().message(),
            "exec: command line too long: 32767 UTF-16 units, at most 32766");

  // Fewer bytes than the limit, but a character outside the BMP takes two
  // units (four UTF-8 bytes), one in it one unit (three bytes).
  std::string astral;
  for (std::size_t i = 0; i < longest / 2; ++i) astral += "\xF0\x9F\x98\x80";
  EXPECT_TRUE(BuildCommandLine("p", std::vector<std::string>{astral}).has_value());
  astral += "\xE6\x97\xA5";
  EXPECT_FALSE(BuildCommandLine("p", std::vector<std::string>{astral}).has_value());
}

}  // namespace
}  // namespace glent::platform
