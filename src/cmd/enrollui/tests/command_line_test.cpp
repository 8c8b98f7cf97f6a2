/*
 * Tests enrollui's command-line reading. ParseArgs takes the usage text, a version string and the
 * arguments, and returns either ParsedArgs, meaning the program goes on with a --skip value, or
 * ParseExit, meaning it ends with a status and output. The table cases, built by Goes, Ends and
 * their shorthands, check each outcome field by field. A second test checks that ReadLoneSkip,
 * which reads a lone "--skip=VALUE" itself, takes only the inputs it should, and that ParseArgs
 * agrees with ParseArgsWithDocopt on each probe. The last two tests cover UsageSection and an
 * unreadable usage text.
 */
#include "cmd/enrollui/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace glent::enrollui {
namespace {

// What Usage cases expect on standard error and Help cases on standard output: the section or the
// whole usage, each ended by a line feed.
const std::string kSection = std::string(kUsageSection) + "\n";
const std::string kHelp = std::string(kUsage) + "\n";

struct Case {
  std::vector<std::string> args;
  // Either the program goes on with this --skip value...
  std::optional<std::string> skip;
  // ...or it ends with this status and output.
  int status = 0;
  std::string out;
  std::string err;
};

// Lets gtest name a failing case by its arguments, each bracketed so empty and spaced ones stay
// visible: {"--skip", ""} prints "args: [--skip] []".
void PrintTo(const Case& c, std::ostream* os) {
  *os << "args:";
  for (const std::string& a : c.args) *os << " [" << a << "]";
}

class ParseArgsTest : public ::testing::TestWithParam<Case> {};

TEST_P(ParseArgsTest, GivesTheUsersView) {
  const Case& c = GetParam();
  // The version string must match the one Version expects on standard output.
  auto parsed = ParseArgs(kUsage, "2.13.1-(dev)", c.args);
  // An error here means the usage text itself could not be read; a user's wrong arguments come
  // back as a ParseExit, not as an error.
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  if (c.skip) {
    const ParsedArgs* args = std::get_if<ParsedArgs>(&*parsed);
    ASSERT_NE(args, nullptr) << "ended with: " << std::get<ParseExit>(*parsed).err;
    EXPECT_EQ(args->skip, c.skip);
  } else {
    const ParseExit* exit = std::get_if<ParseExit>(&*parsed);
    ASSERT_NE(exit, nullptr) << "went on with --skip="
                             << std::get<ParsedArgs>(*parsed).skip.value_or("(none)");
    EXPECT_EQ(exit->status, c.status);
    EXPECT_EQ(exit->out, c.out);
    EXPECT_EQ(exit->err, c.err);
  }
}

// The program goes on with this --skip value.
Case Goes(std::vector<std::string> args, std::string skip) {
  Case c;
  c.args = std::move(args);
  c.skip = std::move(skip);
  return c;
}

// The program ends with this status and output.
Case Ends(std::vector<std::string> args, int status, std::string out, std::string err) {
  Case c;
  c.args = std::move(args);
  c.status = status;
  c.out = std::move(out);
  c.err = std::move(err);
  return c;
}

Case Help(std::vector<std::string> args) { return Ends(std::move(args), 0, kHelp, ""); }
Case Version(std::vector<std::string> args) {
  return Ends(std::move(args), 0, "2.13.1-(dev)\n", "");
}
// Status 1 and nothing on standard output; with no reason, standard error holds the section alone,
// and with "--skip requires argument" it holds that reason, a line feed, then the section.
Case Usage(std::vector<std::string> args, std::string reason = "") {
  return Ends(std::move(args), 1, "", reason.empty() ? kSection : reason + "\n" + kSection);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseArgsTest,
    ::testing::Values(
        // The value forms, empty or not; an abbreviation stands for --skip.
        Goes({"--skip="}, ""), Goes({"--skip=x"}, "x"), Goes({"--skip", "a b"}, "a b"),
        Goes({"--skip", ""}, ""), Goes({"--sk=x"}, "x"), Goes({"--s", "-v"}, "-v"),
        // The value of a separate --skip is the next argument, whatever it is.
        Goes({"--skip", "--help"}, "--help"),
        // Help and version, with or without --skip; help wins.
        Help({"-h"}), Help({"--help"}), Help({"--skip=x", "--version", "--help"}),
        Version({"--version"}), Version({"--version", "--skip="}), Version({"pos", "--version"}),
        // Not what the usage allows: the usage section alone.
        Usage({}), Usage({"pos"}), Usage({""}), Usage({"--skip=a", "--skip=b"}),
        Usage({"--skip=a", "--s", "b"}), Usage({"--other"}), Usage({"--skip=x", "-x"}),
        Usage({"--skip=x", "--"}),
        // Malformed in itself: the reason first.
        Usage({"--skip"}, "--skip requires argument"), Usage({"--sk"}, "--skip requires argument"),
        Usage({"--help", "--skip"}, "--skip requires argument"),
        Usage({"--skipper", "--ski=x"}, "--ski is not a unique prefix: --skip, --skipper?"),
        Usage({"--other", "--other=1"}, "--other must not have an argument")));

// The lone "--skip=VALUE" read without docopt.cpp must give what docopt.cpp
// gives, and every near miss must still reach docopt.cpp.
TEST(ReadLoneSkipTest, AgreesWithDocopt) {
  struct Probe {
    std::vector<std::string> args;
    bool read_alone;  // ReadLoneSkip answers it
  };
  // In this table, only a single argument that starts with exactly "--skip=" and has a non-empty
  // value is read alone; an empty value, a second argument, an abbreviation, another case, a
  // leading space or an embedded NUL all go on to docopt.cpp.
  const std::vector<Probe> probes = {
      {{"--skip=x"}, true},
      {{"--skip=a b"}, true},
      {{"--skip=a=b"}, true},
      {{"--skip=--help"}, true},
      {{"--skip=-h"}, true},
      {{"--skip=--version"}, true},
      {{"--skip=--skip=x"}, true},
      {{"--skip= "}, true},
      {{"--skip=\n"}, true},
      {{"--skip=--"}, true},
      {{"--skip=\xc3\xa9t\xc3\xa9"}, true},
      {{"--skip=" + std::string(20000, 'v')}, true},
      {{"--skip="}, false},
      {{"--skip=x", "y"}, false},
      {{"--skip=x", "--help"}, false},
      {{"--skip=x", "--version"}, false},
      {{"--skip=x", "--skip=y"}, false},
      {{"y", "--skip=x"}, false},
      {{"--skip", "x"}, false},
      {{"--skip"}, false},
      {{"--ski=x"}, false},
      {{"--skipx=1"}, false},
      {{"--SKIP=x"}, false},
      {{"-skip=x"}, false},
      {{" --skip=x"}, false},
      {{std::string("--skip=x\0y", 10)}, false},
      {{}, false},
  };
  for (const Probe& probe : probes) {
    SCOPED_TRACE(::testing::PrintToString(probe.args));
    const std::optional<ParsedArgs> alone = ReadLoneSkip(probe.args);
    EXPECT_EQ(alone.has_value(), probe.read_alone);

    auto ours = ParseArgs(kUsage, "2.13.1-(dev)", probe.args);
    auto docopt = ParseArgsWithDocopt(kUsage, "2.13.1-(dev)", probe.args);
    ASSERT_TRUE(ours.has_value() && docopt.has_value());
    // Compares which alternative each side produced, so one going on while the other ends fails
    // before any field is compared.
    ASSERT_EQ(ours->index(), docopt->index());
    if (const ParsedArgs* theirs = std::get_if<ParsedArgs>(&*docopt)) {
      EXPECT_EQ(std::get<ParsedArgs>(*ours).skip, theirs->skip);
      if (alone) {
        EXPECT_EQ(alone->skip, theirs->skip);
      }
    } else {
      const ParseExit& a = std::get<ParseExit>(*ours);
      const ParseExit& b = std::get<ParseExit>(*docopt);
      EXPECT_EQ(a.status, b.status);
      EXPECT_EQ(a.out, b.out);
      EXPECT_EQ(a.err, b.err);
      // If the lone reader answered where docopt.cpp ends the program, a help, version or usage
      // exit would be missed.
      EXPECT_FALSE(alone.has_value()) << "docopt.cpp ends the program here";
    }
  }
}

TEST(UsageSectionTest, IsTheUsageLineAndItsIndentedLines) {
  EXPECT_EQ(UsageSection(kUsage), kUsageSection);
  // The section starts at the usage line and stops at the blank line, keeping the indented lines
  // between.
  EXPECT_EQ(UsageSection("Tool.\n\nusage:\n  a x\n  a y\n\nmore"), "usage:\n  a x\n  a y");
}

TEST(ParseArgsErrorTest, AnUnreadableUsageTextIsAnError) {
  EXPECT_FALSE(ParseArgs("no section here", "1", {"--skip=x"}).has_value());
  // An unclosed bracket leaves the usage unreadable, so even empty arguments give an error.
  EXPECT_FALSE(ParseArgs("Usage: a [x\n", "1", {}).has_value());
}

}  // namespace
}  // namespace glent::enrollui
