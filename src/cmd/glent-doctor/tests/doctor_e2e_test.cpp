// glent-doctor run as a user runs it, in a sandbox drive C: against the
// loopback agent API, the osqueryd stand-in and the Apache Thrift
// extension-manager stand-in (host). The report is compared line by line.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "internal/osquery/tests/standin.h"
#include "internal/update/tests/sandbox.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/process.h"

namespace glent::doctor {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Lines = std::vector<std::string>;

constexpr const char* kNodeKeySql = "select node_key from osquery_info;";
constexpr const char* kCloudSql = "select cloud_provider_id from glent_cloud_provider_info;";
const char* const kNine[] = {"enrollui.exe", "glent-agent.exe",       "glent-cli.exe",
                             "ignition.exe", "osquery-glent.ext.exe", "osqueryd.exe",
                             "overseer.exe", "refresher.exe",         "roots.pem"};

Lines SplitLines(const std::string& text) {
  Lines lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

class DoctorTest : public glent::testing::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    if (HasFatalFailure()) return;
    for (const char* name : kNine) {
      if (!platform::Stat(InInstall(name))) {
        ASSERT_TRUE(platform::WriteFile(InInstall(name), "x"));
      }
    }
    WriteConfig({{"AGENT_KEY", "agentkey-12345678"},
                 {"OWNER_EMAIL", "owner@example.org"},
                 {"NEEDS_OWNER", false},
                 {"REGION", "eu"}});
    const std::string log = InData("log");
    ASSERT_TRUE(platform::MakeDirectories(log));
    const platform::FileTime t =
        std::chrono::sys_days{std::chrono::year{2024} / 1 / 2} + 3h + 4min + 5s;
    const std::string file = platform::JoinPath(log, "osqueryd.results.log");
    ASSERT_TRUE(platform::WriteFile(file, "0123456789"));
    ASSERT_TRUE(platform::SetFileTimes(file, t, t));

    json b = osquery::testing::Answer(kNodeKeySql,
                                      json::array({{{"node_key", "nodekey-ABCDEFGH9876"}}}));
    b["queries"][kCloudSql] = {{"code", 0},
                               {"rows", json::array({{{"cloud_provider_id", "i-0abc"}}})}};
    osquery_ = osquery::testing::Standin::Start(HostFolder(), b);
    ASSERT_TRUE(osquery_);

    Https().SetAnswer("/", 200, "ok");
    Https().SetAnswer("/target", 200, R"({"region":"eu","target":"2.13.1"})");
    Https().SetAnswer(
        "/doctor", 200,
        R"({"isEnrolled":true,"domainName":"example.org","userEmail":"user@example.org","cloudProviderId":"i-0abc"})");
  }

  // Runs glent-doctor with `args`; returns its exit status and output.
  std::pair<int, std::string> Run(std::vector<std::string> args) {
    std::string connect_to;
    for (const char* region : {"", "eu", "aus"}) {
      connect_to += Host(region) + "=" + std::to_string(https_port()) + ",";
    }
    platform::testing::ScopedEnv hook("GLENT_TEST_CONNECT_TO", connect_to);
    platform::testing::ScopedEnv tz("TZ", "UTC");
    const std::string program =
        (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "glent-doctor").string();
    platform::Command command(program, std::move(args));
    command.SetStdout(platform::StdStream::kPipe);
    command.SetStderr(platform::StdStream::kInherit);
    EXPECT_TRUE(command.Start());
    std::string text;
    char buffer[4096];
    for (;;) {
      Result<std::size_t> n = command.ReadStdout(buffer);
      if (!n || *n == 0) break;
      text.append(buffer, *n);
    }
    const Status waited = command.Wait();
    if (waited) return {0, text};
    return {waited.error().message() == "exit status 1" ? 1 : -1, text};
  }

  std::unique_ptr<osquery::testing::Standin> osquery_;
};

TEST_F(DoctorTest, AllEightPass) {
  auto [status, out] = Run({});
  EXPECT_EQ(status, 0);
  const Lines expected = {
      "Check platform",
      "SUCCESS: Platform: Windows",
      "",
      "Directory contents",
      "SUCCESS: enrollui.exe found",
      "SUCCESS: glent-agent.exe found",
      "SUCCESS: glent-cli.exe found",
      "SUCCESS: ignition.exe found",
      "SUCCESS: osquery-glent.ext.exe found",
      "SUCCESS: osqueryd.exe found",
      "SUCCESS: overseer.exe found",
      "SUCCESS: refresher.exe found",
      "SUCCESS: roots.pem found",
      "",
      "Check config file",
      "SUCCESS: Read config file.",
      "INFO: Config file path: C:\\ProgramData\\Glent\\glent.conf",
      "INFO: Agent key: *************5678",
      "INFO: Owner email: owner@example.org",
      "INFO: Needs owner: false",
      "INFO: Hidden: false",
      "INFO: Region: eu",
      "",
      "Check communication with Glent",
      "SUCCESS: Successfully communicated with Glent's servers",
      "",
      "Check version",
      "INFO: Current version: 2.13.1",
      "INFO: Target version: 2.13.1",
      "SUCCESS: Up to date!",
      "",
      "Check logs",
      "SUCCESS: OSQuery logs exist",
      "INFO: Most recent log file: osqueryd.results.log",
      "INFO: Latest modification: 2024-01-02 03:04:05 +0000 UTC",
      "INFO: File size (B): 10",
      "",
      "Check node key",
      "SUCCESS: Node key: ****************9876",
      "",
      "Check Glent endpoint metadata",
      "SUCCESS: Agent is enrolled.",
      "INFO: Domain name: example.org",
      "INFO: Cloud provider ID: i-0abc",
      "SUCCESS: Stored Cloud provider ID matches local ID.",
      "INFO: User email: user@example.org",
      "",
  };
  EXPECT_EQ(SplitLines(out), expected);
  EXPECT_EQ(out.find("nodekey-ABCDEFGH"), std::string::npos);
  EXPECT_EQ(out.find("agentkey-1234"), std::string::npos);
  for (const json& request : RequestsTo("/doctor")) EXPECT_EQ(HostOf(request), Host("eu"));
}

TEST_F(DoctorTest, FailuresWithTheirHints) {
  ASSERT_TRUE(platform::RemoveAll(InInstall("glent-cli.exe")));
  ASSERT_TRUE(platform::RemoveAll(InData("log")));
  WriteConfig({{"REGION", "eu"}, {"AGENT_KEY", ""}});
  Https().SetAnswer("/", 503, "down");
  Https().SetAnswer("/target", 200, R"({"target":"2.14.0"})");
  osquery_->SetBehaviour({{"default", {{"code", 1}, {"message", "no such table: osquery_info"}}}});

  auto [status, out] = Run({});
  EXPECT_EQ(status, 1);
  const Lines expected = {
      "Check platform",
      "SUCCESS: Platform: Windows",
      "",
      "Directory contents",
      "SUCCESS: enrollui.exe found",
      "SUCCESS: glent-agent.exe found",
      "SUCCESS: ignition.exe found",
      "SUCCESS: osquery-glent.ext.exe found",
      "SUCCESS: osqueryd.exe found",
      "SUCCESS: overseer.exe found",
      "SUCCESS: refresher.exe found",
      "SUCCESS: roots.pem found",
      "WARNING: Missing file: glent-cli.exe",
      "Hint: Try reinstalling the agent from app.glent.example.com.",
      "",
      "Check config file",
      "SUCCESS: Read config file.",
      "INFO: Config file path: C:\\ProgramData\\Glent\\glent.conf",
      "INFO: Agent key: [none]",
      "INFO: Owner email: [none]",
      "INFO: Needs owner: true",
      "INFO: Hidden: false",
      "INFO: Region: eu",
      "",
      "Check communication with Glent",
      "ERROR: Bad response from Glent: 503 Service Unavailable",
      "Hint: Glent wasn't able to respond to your request. If this persists, contact "
      "support@glent.example.com",
      "",
      "Check version",
      "INFO: Current version: 2.13.1",
      "INFO: Target version: 2.14.0",
      "ERROR: Your Glent agent version may be outdated.",
      "Hint: Try running `C:\\Program Files\\Glent\\glent-cli update --auto`.",
      "",
      "Check logs",
      "ERROR: C:\\ProgramData\\Glent\\log not found",
      "Hint: This might be an internal error; try re-running `C:\\Program "
      "Files\\Glent\\glent-cli doctor`.",
      "",
      "Check node key",
      "ERROR: no such table: osquery_info",
      "Hint: Try running `C:\\Program Files\\Glent\\glent-cli stop` then `C:\\Program "
      "Files\\Glent\\glent-cli start` to restart the agent.",
      "",
      "Check Glent endpoint metadata",
      "ERROR: no such table: osquery_info",
      "Hint: Try running `C:\\Program Files\\Glent\\glent-cli stop` then `C:\\Program "
      "Files\\Glent\\glent-cli start` to restart the agent.",
      "",
  };
  EXPECT_EQ(SplitLines(out), expected);
  EXPECT_TRUE(RequestsTo("/doctor").empty());
}

TEST_F(DoctorTest, JsonOnePerCheckupWithTheKeyMasked) {
  Https().SetAnswer("/target", 200, R"({"target":"0.1"})");
  auto [status, out] = Run({"--json"});
  EXPECT_EQ(status, 1);
  const Lines lines = SplitLines(out);
  ASSERT_EQ(lines.size(), 8u);
  const json version = json::parse(lines[4]);
  EXPECT_EQ(version["title"], "Check version");
  EXPECT_EQ(version["passed"], false);
  EXPECT_EQ(version["hint"], "Try running `C:\\Program Files\\Glent\\glent-cli update --auto`.");
  EXPECT_EQ(version["lines"],
            json::array({"INFO: Current version: 2.13.1", "INFO: Target version: 0.1",
                         "ERROR: Your Glent agent version may be outdated."}));
  const json node_key = json::parse(lines[6]);
  EXPECT_EQ(node_key["passed"], true);
  EXPECT_FALSE(node_key.contains("hint"));
  EXPECT_EQ(node_key["lines"], json::array({"SUCCESS: Node key: ****************9876"}));
  EXPECT_EQ(out.find("nodekey-ABCDEFGH"), std::string::npos);
}

TEST_F(DoctorTest, PrettyWithoutTerminalHasNoColour) {
  auto [status, out] = Run({"--pretty"});
  EXPECT_EQ(status, 0);
  const Lines lines = SplitLines(out);
  ASSERT_GT(lines.size(), 2u);
  EXPECT_EQ(lines[1], "\xE2\x9C\x85  Platform: Windows");
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace glent::doctor
