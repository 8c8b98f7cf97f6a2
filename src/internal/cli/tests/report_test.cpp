// The report lines: plain and decorated forms, masking, and the logger that
// prints into the report.
#include "internal/cli/report.h"

#include <gtest/gtest.h>

#include "internal/cli/tests/report_capture.h"

namespace glent::cli {
namespace {

using testing::ReportCapture;

// Marks the coloured part, so the tests see what was coloured and how.
class Marking final : public Colorizer {
 public:
  // Each colour wraps its text in its own tag pair, so the expected strings show which span was
  // coloured and in which colour.
  std::string Red(std::string_view t) const override { return "<r>" + std::string(t) + "</r>"; }
  std::string Yellow(std::string_view t) const override { return "<y>" + std::string(t) + "</y>"; }
  std::string Cyan(std::string_view t) const override { return "<c>" + std::string(t) + "</c>"; }
};

// Every form goes out in a single write, line feed included. Pretty output drops the plain label
// and colours an error red, a warning yellow with its prefix and a healthy line cyan with its
// prefix, and it indents a key and value by four spaces without colour. An empty value becomes
// "[none]", but a blank one is kept as it is.
TEST(ReportTest, PlainAndDecoratedForms) {
  struct Case {
    bool pretty;
    std::function<void()> print;
    std::string expected;
  } cases[] = {
      {false, [] { checkupError("boom"); }, "ERROR: boom\n"},
      {true, [] { checkupError("boom"); }, "<r>boom</r>\n"},
      {false, [] { checkupWarning("Missing file: x"); }, "WARNING: Missing file: x\n"},
      {true, [] { checkupWarning("Missing file: x"); },
       "<y>\xE2\x9A\xA0\xEF\xB8\x8F  Missing file: x</y>\n"},
      {false, [] { checkupHealthy("Up to date!"); }, "SUCCESS: Up to date!\n"},
      {true, [] { checkupHealthy("Up to date!"); }, "<c>\xE2\x9C\x85  Up to date!</c>\n"},
      {false, [] { checkupKeyValue("Region", ""); }, "INFO: Region: [none]\n"},
      {true, [] { checkupKeyValue("Region", ""); }, "    Region: [none]\n"},
      {false, [] { checkupKeyValue("Owner email", "  "); }, "INFO: Owner email:   \n"},
      {false, [] { checkupError("a\nb"); }, "ERROR: a\nb\n"},
      // What does not print is escaped; a message keeps its line feeds, a
      // value does not.
      {false, [] { checkupError("\x1b[2K\x1b[1A\tx"); }, "ERROR: \\x1b[2K\\x1b[1A\\tx\n"},
      {true,
       [] {
         checkupHealthy(
             "ok\xC2\x9B"
             "1A");
       },
       "<c>\xE2\x9C\x85  ok\\u009b1A</c>\n"},
      {false, [] { checkupWarning("a\rb"); }, "WARNING: a\\rb\n"},
      {false, [] { checkupKeyValue("Domain\x1b", "d\n\x1b[32mSUCCESS: ok"); },
       "INFO: Domain\\x1b: d\\n\\x1b[32mSUCCESS: ok\n"},
  };
  for (const Case& c : cases) {
    ReportCapture capture;
    SetColorizer(std::make_shared<Marking>());
    SetPrettyOutput(c.pretty);
    c.print();
    EXPECT_EQ(capture.text(), c.expected);
    EXPECT_EQ(capture.writes(), 1) << c.expected;
  }
}

// The warning prefix is six bytes plus two spaces, eight in all, and the healthy one is three
// bytes plus two spaces, five in all; the plain colorizer adds nothing.
TEST(ReportTest, DecoratedPrefixesHaveTheirByteCounts) {
  ReportCapture capture;
  SetColorizer(PlainColorizer());
  SetPrettyOutput(true);
  checkupWarning("");
  checkupHealthy("");
  EXPECT_EQ(capture.Lines()[0].size(), 8u);
  EXPECT_EQ(capture.Lines()[1].size(), 5u);
}

// Red is SGR code 31, and it is closed by the reset code 0.
TEST(ReportTest, AnsiColours) {
  ReportCapture capture;
  SetColorizer(AnsiColorizer());
  SetPrettyOutput(true);
  checkupError("e");
  EXPECT_EQ(capture.text(), "\x1b[31me\x1b[0m\n");
}

// With no colorizer set, the text goes out uncoloured instead of going through a null pointer.
TEST(ReportTest, DecoratedWithoutColorizerDoesNotCrash) {
  ReportCapture capture;
  SetColorizer(nullptr);
  SetPrettyOutput(true);
  checkupError("e");
  EXPECT_EQ(capture.text(), "e\n");
}

// A secret of four characters or fewer is starred out entirely; a longer one keeps its last four,
// so ten characters give six stars and "6789".
TEST(ReportTest, MaskSecret) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"abc", "***"},
      {"abcd", "****"},
      {"0123456789", "******6789"},
      // Characters, not bytes: six two-byte letters and four ASCII ones.
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9wxyz", "******wxyz"},
      {"ab\xE2\x82\xAC\xF0\x9F\x94\x91", "****"},
      {"x\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "*\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
      // A byte that starts no valid sequence counts as one character.
      {"\xFF\xFE"
       "abcd",
       "**abcd"},
  };
  for (const Case& c : cases) EXPECT_EQ(maskSecret(c.in), c.out) << c.in;
}

// Info-level output is dropped, and both error forms print only their message, without the key and
// value pairs.
TEST(ReportTest, CheckupLoggerPrintsOnlyMessagesAsErrors) {
  ReportCapture capture;
  helpers::Logger& logger = checkupLogger();
  logger.Log("msg", "Reading config file");
  logger.ErrorString("C:\\x not found", "dir", "C:\\x", "err", "gone");
  logger.Error(Error("broken"), "dir", "C:\\x");
  EXPECT_EQ(capture.text(), "ERROR: C:\\x not found\nERROR: broken\n");
}

}  // namespace
}  // namespace glent::cli
