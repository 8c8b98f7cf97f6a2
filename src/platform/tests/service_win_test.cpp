// The failure actions on Windows: the structure handed to the SCM, read by
// its members (Wine's SCM keeps failure actions but cannot give them back:
// QueryServiceConfig2W answers ERROR_INVALID_LEVEL), and the call made
// against the SCM for a service created here and deleted again.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/service.h"
#include "platform/service_win_internal.h"

namespace glent::platform {
namespace {

constexpr auto kRestart = FailureActionType::kRestart;

TEST(FailureActionsWinTest, StructureHoldsTheActionsAndNoRebootMessageOrCommand) {
  const auto built = internal::BuildFailureActionsW(
      {86400, {{kRestart, 5000}, {kRestart, 5000}, {FailureActionType::kNone, 60000}}});
  EXPECT_EQ(built->info.dwResetPeriod, 86400u);
  EXPECT_EQ(built->info.lpRebootMsg, nullptr);
  EXPECT_EQ(built->info.lpCommand, nullptr);
  ASSERT_EQ(built->info.cActions, 3u);
  ASSERT_EQ(built->info.lpsaActions, built->actions.data());
  const SC_ACTION* a = built->info.lpsaActions;
  EXPECT_EQ(a[0].Type, SC_ACTION_RESTART);
  EXPECT_EQ(a[0].Delay, 5000u);
  EXPECT_EQ(a[1].Type, SC_ACTION_RESTART);
  EXPECT_EQ(a[1].Delay, 5000u);
  EXPECT_EQ(a[2].Type, SC_ACTION_NONE);
  EXPECT_EQ(a[2].Delay, 60000u);

  // An empty list is an empty array, not a null one (which would leave the
  // actions the service had).
  const auto empty = internal::BuildFailureActionsW({60, {}});
  EXPECT_EQ(empty->info.cActions, 0u);
  EXPECT_NE(empty->info.lpsaActions, nullptr);
}

class FailureActionsScmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = L"GlentFailureActionsTest" + std::to_wstring(GetCurrentProcessId());
    scm_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
    ASSERT_NE(scm_, nullptr) << GetLastError();
    wchar_t exe[MAX_PATH];
    ASSERT_NE(GetModuleFileNameW(nullptr, exe, MAX_PATH), 0u);
    // Never started: only its configuration is used.
    service_ = CreateServiceW(scm_, name_.c_str(), name_.c_str(), SERVICE_QUERY_CONFIG | DELETE,
                              SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                              exe, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(service_, nullptr) << GetLastError();
  }
  void TearDown() override {
    if (service_ != nullptr) {
      DeleteService(service_);
      CloseServiceHandle(service_);
    }
    if (scm_ != nullptr) CloseServiceHandle(scm_);
  }
  std::string Name() const { return std::string(name_.begin(), name_.end()); }

  std::wstring name_;
  SC_HANDLE scm_ = nullptr;
  SC_HANDLE service_ = nullptr;
};

TEST_F(FailureActionsScmTest, TheScmTakesTheActions) {
  ASSERT_TRUE(SetFailureActions(Name(), {86400, {{kRestart, 5000}, {kRestart, 60000}}}));
  // Real Windows gives them back; Wine 8 cannot (ERROR_INVALID_LEVEL), and
  // there only the call's success is seen.
  std::vector<BYTE> buffer(8192);
  DWORD needed = 0;
  if (!QueryServiceConfig2W(service_, SERVICE_CONFIG_FAILURE_ACTIONS, buffer.data(),
                            static_cast<DWORD>(buffer.size()), &needed)) {
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));
    return;
  }
  const auto* info = reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(buffer.data());
  EXPECT_EQ(info->dwResetPeriod, 86400u);
  ASSERT_EQ(info->cActions, 2u);
  EXPECT_EQ(info->lpsaActions[0].Type, SC_ACTION_RESTART);
  EXPECT_EQ(info->lpsaActions[0].Delay, 5000u);
  EXPECT_EQ(info->lpsaActions[1].Delay, 60000u);
}

TEST_F(FailureActionsScmTest, AMissingServiceIsAnError) {
  auto set = SetFailureActions(Name() + "Missing", {60, {{kRestart, 1000}}});
  ASSERT_FALSE(set);
  EXPECT_NE(set.error().message().find("OpenServiceW"), std::string::npos) << set.error().message();
}

}  // namespace
}  // namespace glent::platform
