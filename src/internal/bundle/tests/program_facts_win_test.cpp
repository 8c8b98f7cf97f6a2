// The version resource and the signature of a program, read by the Win32
// calls (under Wine in the tests).
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "internal/bundle/platform_facts.h"

namespace glent::bundle {
namespace {

std::string BesideMe(const char* name) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return (std::filesystem::path(self).parent_path() / name).string();
}

TEST(ProgramFactsWinTest, VersionResource) {
  EXPECT_EQ(ProgramVersion(BesideMe("glent_versioned_program.exe")),
            (nlohmann::json{{"file_version", "1.2.3.4"}, {"product_version", "5.6.7.8"}}));
  // This test program has none.
  EXPECT_EQ(ProgramVersion(BesideMe("bundle_program_facts_tests.exe")),
            (nlohmann::json{{"version", "no version resource"}}));
}

TEST(ProgramFactsWinTest, UnsignedProgram) {
  const nlohmann::json signature = ProgramSignature(BesideMe("glent_versioned_program.exe"));
  EXPECT_EQ(signature["verified"], false);
  EXPECT_TRUE(signature["signer"].is_null());
  EXPECT_EQ(signature["result"], "not signed (0x800B0100)");
}

}  // namespace
}  // namespace glent::bundle

namespace glent::bundle {
namespace {

// A service of the test's own through the real SCM (Wine's), read back as
// the bundle reads the service "Glent"; its program path quotes a secret.
TEST(ProgramFactsWinTest, ServiceFromTheScm) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
  ASSERT_NE(manager, nullptr) << GetLastError();
  constexpr const wchar_t* kName = L"GlentBundleTest";
  if (SC_HANDLE old = OpenServiceW(manager, kName, DELETE)) {
    DeleteService(old);
    CloseServiceHandle(old);
  }
  SC_HANDLE service =
      CreateServiceW(manager, kName, L"Glent Bundle Test", SERVICE_ALL_ACCESS,
                     SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                     L"\"C:\\Program Files\\Glent\\svc.exe\" --key=secret-key-1234", nullptr,
                     nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(service, nullptr) << GetLastError();
  SC_ACTION restart{SC_ACTION_RESTART, 1000};
  SERVICE_FAILURE_ACTIONSW actions{86400, nullptr, nullptr, 1, &restart};
  const BOOL set = ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &actions);

  Redactor redactor;
  redactor.AddSecret("AGENT_KEY", "secret-key-1234");
  Collection c(redactor, std::chrono::seconds(5));
  const nlohmann::json facts = ServiceFacts(c, "GlentBundleTest");
  DeleteService(service);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);

  std::printf("the service as Wine's SCM gives it (failure actions set: %d): %s\n", set,
              facts.dump().c_str());
  EXPECT_EQ(facts["state"], "stopped");
  EXPECT_EQ(facts["start_type"], "demand");
  EXPECT_EQ(facts["display_name"], "Glent Bundle Test");
  EXPECT_EQ(facts["account"], "LocalSystem");
  EXPECT_EQ(facts["program_path"],
            "\"C:\\Program Files\\Glent\\svc.exe\" --key=<masked AGENT_KEY>");
  // Either the actions as set, or the SCM's refusal in their place.
  if (facts.contains("failure_actions")) {
    EXPECT_EQ(facts["failure_actions"]["actions"][0]["type"], "restart");
    EXPECT_EQ(facts["failure_actions"]["actions"][0]["delay_ms"], 1000);
  } else {
    EXPECT_FALSE(facts["failure_actions_error"].get<std::string>().empty());
  }
  EXPECT_EQ(c.masked(), Masked{"AGENT_KEY"});
}

}  // namespace
}  // namespace glent::bundle
