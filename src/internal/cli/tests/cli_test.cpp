#include "internal/cli/cli.h"

#include <gtest/gtest.h>

#include "internal/buildflags/buildflags.h"

namespace glent::cli {
namespace {

TEST(FormatVersionTest, SuffixUnlessExactlyProd) {
  struct Case {
    const char* environment;
    const char* want;
  };
  const Case cases[] = {
      {"prod", "2.13.1"},        {"dev", "2.13.1-(dev)"},     {"", "2.13.1-()"},
      {"Prod", "2.13.1-(Prod)"}, {"prod ", "2.13.1-(prod )"},
  };
  for (const Case& c : cases) {
    buildflags::testing::ScopedEnvironment environment(c.environment);
    EXPECT_EQ(FormatVersion(), c.want) << '"' << c.environment << '"';
  }
  // Without an override, this build says what a production build says.
  EXPECT_EQ(FormatVersion(), "2.13.1");
}

}  // namespace
}  // namespace glent::cli
