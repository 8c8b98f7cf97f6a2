#include "internal/buildflags/buildflags.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace glent::buildflags {
namespace {

TEST(BuildflagsTest, IdentityOfThisBuild) {
  EXPECT_EQ(Version(), "2.13.1");
  EXPECT_EQ(Environment(), "prod");
  EXPECT_EQ(Buildos(), "windows");
  EXPECT_EQ(kOs, "windows");
  EXPECT_EQ(kArch, "amd64");
  ASSERT_EQ(Commit().size(), 40u);
  for (char c : Commit()) {
    EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << Commit();
  }
  // The endpoint settings form host names; an empty one would give "agentapi."
  EXPECT_FALSE(ServiceDomain().empty());
  EXPECT_FALSE(AgentApiLabel().empty());
  EXPECT_FALSE(WebappLabel().empty());
  EXPECT_NE(SupportEmail().find('@'), std::string_view::npos);
}

TEST(BuildflagsTest, ScopedEnvironmentNestsAndRestores) {
  const std::string built(Environment());
  {
    testing::ScopedEnvironment dev("dev");
    EXPECT_EQ(Environment(), "dev");
    {
      testing::ScopedEnvironment empty("");
      EXPECT_EQ(Environment(), "");
    }
    EXPECT_EQ(Environment(), "dev");
  }
  EXPECT_EQ(Environment(), built);
}

TEST(BuildflagsTest, OverrideIsSeenByOtherThreadsAndOutlivesItsScope) {
  std::string_view seen;
  {
    testing::ScopedEnvironment dev("staging");
    std::thread reader([&] { seen = Environment(); });
    reader.join();
  }
  // The view a background thread took must stay readable after the scope.
  EXPECT_EQ(seen, "staging");
  EXPECT_EQ(Environment(), "prod");

  // Readers racing with scopes coming and going always see a whole text.
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop.load()) {
      const std::string_view env = Environment();
      if (env != "prod" && env != "dev") ADD_FAILURE() << env;
    }
  });
  for (int i = 0; i < 1000; ++i) testing::ScopedEnvironment dev("dev");
  stop.store(true);
  reader.join();
}

}  // namespace
}  // namespace glent::buildflags
