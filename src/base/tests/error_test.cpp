/*
 * Tests that Error::Wrap joins each context to its cause's message with ": ", keeps every link
 * reachable through cause() and still answers Is for the innermost kind. Also tests that StrFormat
 * formats as printf does, for both empty and long results.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace glent {
namespace {

TEST(ErrorTest, WrapPrintsContextColonCauseAndKeepsTheCause) {
  Error cause("exit status 3", ErrorKind::kExitStatus);
  Error outer = Error::Wrap("could not parse JSON", Error::Wrap("unable to execute", cause));
  EXPECT_EQ(outer.message(), "could not parse JSON: unable to execute: exit status 3");
  EXPECT_TRUE(outer.Is(ErrorKind::kExitStatus));
  EXPECT_FALSE(outer.Is(ErrorKind::kNotFound));
  ASSERT_NE(outer.cause(), nullptr);
  ASSERT_NE(outer.cause()->cause(), nullptr);
  EXPECT_EQ(outer.cause()->cause()->message(), "exit status 3");
}

TEST(ErrorTest, StrFormatHandlesLongAndEmptyOutput) {
  EXPECT_EQ(StrFormat("file too big. Size: %d, Maximum: %d", 1000001, 1000000),
            "file too big. Size: 1000001, Maximum: 1000000");
  EXPECT_EQ(StrFormat("%s", ""), "");
  // The 5002-character result checks that long output comes back whole rather than cut short.
  const std::string big(5000, 'x');
  EXPECT_EQ(StrFormat("<%s>", big.c_str()), "<" + big + ">");
}

}  // namespace
}  // namespace glent
