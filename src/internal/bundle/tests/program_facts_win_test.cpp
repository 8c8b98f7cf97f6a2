// The version resource and the signature of a program, read by the Win32
// calls (under Wine in the tests).
#include <gtest/gtest.h>
#include <windows.h>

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
