// What both builds share of the service facility: the failure actions as
// the SCM keeps them in the registry.
#include "platform/service.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace glent::platform {
namespace {

constexpr auto kRestart = FailureActionType::kRestart;
constexpr auto kNone = FailureActionType::kNone;

TEST(FailureActionsValueTest, MatchesWhatTheScmWrites) {
  // A value as reg export shows it for "restart after a minute, twice, then
  // nothing; reset after a day".
  const std::vector<std::uint8_t> exported = {
      0x80, 0x51, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00,
      0x00, 0x14, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x60, 0xea, 0x00, 0x00, 0x01, 0x00,
      0x00, 0x00, 0x60, 0xea, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  FailureActions actions;
  actions.reset_period_s = 86400;
  actions.actions = {{kRestart, 60000}, {kRestart, 60000}, {kNone, 0}};
  EXPECT_EQ(FailureActionsValue(actions), exported);

  // Every byte of a member counts: values that fill all four.
  const std::vector<std::uint8_t> wide = {
      0xfe, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,
      0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01};
  actions.reset_period_s = 0xfffffffe;
  actions.actions = {{kRestart, 0x01020304}};
  EXPECT_EQ(FailureActionsValue(actions), wide);
}

}  // namespace
}  // namespace glent::platform
