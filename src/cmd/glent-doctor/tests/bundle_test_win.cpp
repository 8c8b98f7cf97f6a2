// glent-doctor.exe --bundle on the Windows build, under Wine in the prefix's
// own install and data folders, with the secrets planted in the
// configuration, osquery's status log and a file name, and the node key
// answered over the real extension-manager pipe. What Wine cannot give is
// recorded in the members, and checked to be said: ReadEventLogW returns no
// records, the service is not installed, the programs carry no signature.
#include <windows.h>
// after windows.h
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "internal/bundle/sha256.h"
#include "internal/bundle/tests/zip_reader.h"
#include "internal/helpers/paths.h"
#include "internal/osquery/extension_manager.h"
#include "internal/osquery/thrift_binary.h"
#include "planted_secrets.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/tests/pipe_test_server.h"

namespace glent::doctor {
namespace {

using namespace planted;
using osquery::thrift::Type;
using platform::testing::PipeTestServer;

std::string NodeKeyReply(const std::string& key) {
  osquery::thrift::Writer w;
  w.MessageBegin("query", osquery::thrift::MessageType::kReply, 1);
  w.FieldBegin(Type::kStruct, 0);
  w.FieldBegin(Type::kStruct, 1);
  w.FieldBegin(Type::kI32, 1);
  w.I32(0);
  w.FieldBegin(Type::kString, 2);
  w.String("OK");
  w.FieldStop();
  w.FieldBegin(Type::kList, 2);
  w.Byte(static_cast<std::uint8_t>(Type::kMap));
  w.I32(1);
  w.Byte(static_cast<std::uint8_t>(Type::kString));
  w.Byte(static_cast<std::uint8_t>(Type::kString));
  w.I32(1);
  w.String("node_key");
  w.String(key);
  w.FieldStop();
  w.FieldStop();
  return w.bytes();
}

std::string In(std::string_view folder, std::string_view name) {
  return platform::JoinPath(folder, name);
}

TEST(BundleWinTest, WrittenUnderWineWithNoSecret) {
  using helpers::kDataFolder;
  using helpers::kInstallFolder;
  ASSERT_TRUE(platform::RemoveAll(kDataFolder));
  ASSERT_TRUE(platform::MakeDirectories(In(kDataFolder, "log")));
  ASSERT_TRUE(platform::MakeDirectories(kInstallFolder));
  ASSERT_TRUE(platform::WriteFile(
      In(kDataFolder, "glent.conf"),
      json{{"AGENT_KEY", kAgentKey}, {"OWNER_EMAIL", kEmail}, {"REGION", "eu"}}.dump()));
  ASSERT_TRUE(platform::WriteFile(In(kDataFolder, "cache-" + kAgentKey + ".tmp"), "x"));
  ASSERT_TRUE(platform::WriteFile(In(kDataFolder, "log\\osqueryd.INFO"),
                                  "I1218 enrolled " + kEmail + " with " + kNodeKey + " " +
                                      Percent(kAgentKey, true) + "\n" + Utf16(kNodeKey, true) +
                                      "\n"));
  ASSERT_TRUE(platform::WriteFile(In(kDataFolder, "log\\osqueryd.results.log"),
                                  "RESULTS-MARKER " + kNodeKey));
  ASSERT_TRUE(platform::WriteFile(In(kInstallFolder, "glent-agent.exe"), "MZ not a program"));
  std::error_code copied;
  std::filesystem::copy_file(GLENT_SIGNED_TEST_PROGRAM,
                             std::filesystem::path(In(kInstallFolder, "glent-signed.exe")),
                             std::filesystem::copy_options::overwrite_existing, copied);
  ASSERT_FALSE(copied) << copied.message();

  Result<std::string> temp = platform::MakeTempDirectory("bundle-win-");
  ASSERT_TRUE(temp);
  const std::string zip_path = In(*temp, "support.zip");
  auto server = PipeTestServer::Start(osquery::kExtensionManagerPipe, PipeTestServer::Mode::kReply,
                                      NodeKeyReply(kNodeKey));
  ASSERT_TRUE(server);

  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::string program =
      (std::filesystem::path(self).parent_path() / "glent-doctor.exe").string();
  // The checkups meet no agent API here: they need not wait its real limits.
  platform::SetEnv("GLENT_TEST_HTTP_TIMEOUT_MS", "500");
  platform::Command command(program, {"--bundle", zip_path});
  command.SetStdout(platform::StdStream::kPipe);
  ASSERT_TRUE(command.Start());
  std::string out;
  char buffer[4096];
  for (;;) {
    Result<std::size_t> n = command.ReadStdout(buffer);
    if (!n || *n == 0) break;
    out.append(buffer, *n);
  }
  ASSERT_TRUE(command.Wait()) << out;
  EXPECT_NE(out.find("Support bundle written to " + zip_path), std::string::npos) << out;

  std::ifstream in(std::filesystem::path(zip_path), std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::string zip = bytes.str();
  ExpectNoSecret("the archive's bytes", zip);
  const std::map<std::string, std::string> members = bundle::testing::ReadZip(zip);
  EXPECT_EQ(members.size(), 10u);
  for (const auto& [name, text] : members) {
    ExpectNoSecret(name, text);
    EXPECT_EQ(text.find("RESULTS-MARKER"), std::string::npos) << name;
  }
  const json manifest = json::parse(members.at("manifest.json"));
  for (const json& item : manifest["items"]) {
    const std::string name = item["member"];
    ASSERT_TRUE(members.contains(name)) << name;
    EXPECT_EQ(item["sha256"], bundle::Sha256Hex(members.at(name))) << name;
    std::printf("%s: %.3f s\n", name.c_str(), item["seconds"].get<double>());
  }
  EXPECT_EQ(manifest["secrets_masked"], json::array({"AGENT_KEY", "OWNER_EMAIL", "node key"}));

  // What Wine answers, said in the members.
  const auto member = [&](const char* name) { return json::parse(members.at(name)); };
  const json events = member("events.json");
  EXPECT_TRUE(events["glent"]["events"].empty());
  EXPECT_TRUE(events["glent"].contains("note") || events["glent"].contains("read_error"))
      << events.dump();
  EXPECT_EQ(member("service.json")["error"], "not installed");
  // The prefix's install folder may hold other tests' programs too.
  const json programs = member("programs.json")["programs"];
  const auto agent = std::find_if(programs.begin(), programs.end(),
                                  [](const json& p) { return p["name"] == "glent-agent.exe"; });
  ASSERT_NE(agent, programs.end()) << programs.dump();
  EXPECT_EQ((*agent)["signature"]["verified"], false);
  EXPECT_EQ((*agent)["version"]["version"], "no version resource");
  EXPECT_EQ((*agent)["sha256"], bundle::Sha256Hex("MZ not a program"));
  // The signed copy: its signer is read whether or not the chain verifies.
  const auto signed_copy = std::find_if(programs.begin(), programs.end(), [](const json& p) {
    return p["name"] == "glent-signed.exe";
  });
  ASSERT_NE(signed_copy, programs.end());
  std::printf("the signed copy as WinVerifyTrust answers under Wine: %s\n",
              (*signed_copy)["signature"].dump().c_str());
  EXPECT_EQ((*signed_copy)["signature"]["signer"], "Glent Test Signer");
  // Wine 8's WinVerifyTrust answers ERROR_SUCCESS for this signature whose
  // root no store trusts; real Windows answers CERT_E_UNTRUSTEDROOT. Only
  // that the answer is recorded is checked here.
  EXPECT_TRUE((*signed_copy)["signature"]["verified"].is_boolean());
  EXPECT_FALSE((*signed_copy)["signature"]["result"].get<std::string>().empty());
  EXPECT_TRUE(member("system.json")["os"].get<std::string>().starts_with("Windows "));
  const json listing = member("listing.json");
  EXPECT_TRUE(listing["data_folder"]["security"].contains("sddl")) << listing.dump();

  // The archive's own descriptor as the system reports it. Wine keeps no
  // descriptor given at creation on its files, so only real Windows shows
  // the protected DACL here; the descriptor itself is checked in memory in
  // the bundle's tests.
  std::wstring wide = std::filesystem::path(zip_path).wstring();
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, nullptr, nullptr, &sd),
            ERROR_SUCCESS);
  LPWSTR sddl = nullptr;
  ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
      sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &sddl, nullptr));
  std::printf("the archive's DACL as Wine reports it: %ls\n", sddl);
  LocalFree(sddl);
  LocalFree(sd);
  (void)platform::RemoveAll(*temp);
  (void)platform::RemoveAll(kDataFolder);
  (void)platform::RemoveAll(In(kInstallFolder, "glent-agent.exe"));
  (void)platform::RemoveAll(In(kInstallFolder, "glent-signed.exe"));
}

}  // namespace
}  // namespace glent::doctor
