// The server and osquery checkups against the loopback agent API, the
// osqueryd stand-in and the Apache Thrift extension-manager stand-in (host).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "internal/buildflags/buildflags.h"
#include "internal/cli/checkups_internal.h"
#include "internal/cli/tests/report_capture.h"
#include "internal/osquery/tests/standin.h"
#include "internal/update/tests/sandbox.h"
#include "platform/fs.h"

namespace glent::cli {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::ReportCapture;
using Lines = std::vector<std::string>;

// Twenty-two characters, including '+' and '/', so both masking and query escaping have something
// to show.
constexpr const char* kNodeKey = "nk+secret/ABCDEFGH1234";
constexpr const char* kNodeKeySql = "select node_key from osquery_info;";
constexpr const char* kCloudSql = "select cloud_provider_id from glent_cloud_provider_info;";

class ServerCheckupsTest : public glent::testing::Sandbox {
 protected:
  // The stand-in answering the node key and, when given, the cloud id.
  void StartOsquery(const char* cloud_id = nullptr) {
    // The node key answer is always present. The cloud id answer is added to the same queries map
    // only when one is given, and without it that lookup fails.
    json b = osquery::testing::Answer(kNodeKeySql, json::array({{{"node_key", kNodeKey}}}));
    if (cloud_id != nullptr) {
      b["queries"][kCloudSql] = {{"code", 0},
                                 {"rows", json::array({{{"cloud_provider_id", cloud_id}}})}};
    }
    StartOsquery(b);
  }
  void StartOsquery(const json& behaviour) {
    osquery_ = osquery::testing::Standin::Start(HostFolder(), behaviour);
    ASSERT_TRUE(osquery_);
  }
  // Kept for the whole test, so later cases can change its behaviour without restarting it.
  std::unique_ptr<osquery::testing::Standin> osquery_;
};

const std::string kRestart =
    "Try running `C:\\Program Files\\Glent\\glent-cli stop` then `C:\\Program "
    "Files\\Glent\\glent-cli start` to restart the agent.";
const std::string kRerun =
    "This might be an internal error; try re-running `C:\\Program Files\\Glent\\glent-cli doctor`.";
const std::string kSupport =
    "Glent wasn't able to respond to your request. If this persists, contact "
    "support@glent.example.com";
const std::string kRegister =
    "Try running `C:\\Program Files\\Glent\\glent-cli register --secret {GLENT_KEY}` with the "
    "value found at https://app.glent.example.com/computers?tab=unmonitored";

// A body larger than the client keeps (4 MiB): one that cannot be read.
const std::string kUnreadableBody(5 << 20, 'x');

// Only 200 passes and 204 counts among the failures. The status is shown with its reason phrase,
// and the hint is the support text whenever the check fails.
TEST_F(ServerCheckupsTest, CommunicationStatus) {
  struct Case {
    int status;
    std::string body;
    bool passed;
    Lines lines;
  } cases[] = {
      {200,
       "<html>whatever</html>",
       true,
       {"SUCCESS: Successfully communicated with Glent's servers"}},
      // The body is not read: one that could not be read changes nothing.
      {200, kUnreadableBody, true, {"SUCCESS: Successfully communicated with Glent's servers"}},
      {204, "", false, {"ERROR: Bad response from Glent: 204 No Content"}},
      {503,
       "<html>whatever</html>",
       false,
       {"ERROR: Bad response from Glent: 503 Service Unavailable"}},
      {503, kUnreadableBody, false, {"ERROR: Bad response from Glent: 503 Service Unavailable"}},
  };
  // The answer for "/" is replaced in each case, and the hint must be empty on success.
  for (const Case& c : cases) {
    Https().SetAnswer("/", c.status, c.body);
    ReportCapture capture;
    const CheckResult r = checkGlentCommunication();
    EXPECT_EQ(r.passed, c.passed) << c.status;
    EXPECT_EQ(r.hint, c.passed ? "" : kSupport) << c.status;
    EXPECT_EQ(capture.Lines(), c.lines);
  }
}

// Both the root check and the metadata check go to the host for the region in the config, each
// exactly once. In the node key query, '+' becomes %2B and '/' becomes %2F.
TEST_F(ServerCheckupsTest, AusRegionReachesItsHostForBothRequests) {
  WriteConfig({{"REGION", "aus"}});
  StartOsquery();
  Https().SetAnswer(
      "/doctor", 200,
      R"({"isEnrolled":true,"domainName":"example.org","userEmail":"a@example.org"})");
  ReportCapture capture;
  EXPECT_TRUE(checkGlentCommunication().passed);
  EXPECT_TRUE(checkGlentEndpointMetadata().passed) << capture.text();
  const std::vector<json> root = RequestsTo("/");
  const std::vector<json> doctor = RequestsTo("/doctor");
  ASSERT_EQ(root.size(), 1u);
  ASSERT_EQ(doctor.size(), 1u);
  EXPECT_EQ(HostOf(root[0]), Host("aus"));
  EXPECT_EQ(HostOf(doctor[0]), Host("aus"));
  // The node key travels only in the query, escaped.
  EXPECT_EQ(doctor[0]["target"], "/doctor?node_key=nk%2Bsecret%2FABCDEFGH1234");
}

// A roots file without certificates stops the client from being built, so both checks fail the
// same way with the rerun hint.
TEST_F(ServerCheckupsTest, ClientThatCannotBeBuilt) {
  ASSERT_TRUE(platform::WriteFile(InInstall("roots.pem"), "no certificates here"));
  StartOsquery();
  for (const auto& check : {checkGlentCommunication, checkGlentEndpointMetadata}) {
    ReportCapture capture;
    const CheckResult r = check();
    EXPECT_FALSE(r.passed);
    EXPECT_EQ(r.hint, kRerun);
    EXPECT_EQ(capture.Lines(), Lines{"ERROR: unable to parse certificate"});
  }
  // The client fails to build before the node key is sent anywhere.
  EXPECT_TRUE(RequestsTo("/doctor").empty());
}

// The current version always prints first. An empty target (shown as "[none]") and a different
// target both fail with the update hint, but in dev a different target passes with a warning. An
// answer that cannot be parsed prints no target line and gets the support hint.
TEST_F(ServerCheckupsTest, Version) {
  struct Case {
    const char* environment;
    std::string body;
    bool passed;
    Lines lines;
    std::string hint;
  } cases[] = {
      {"prod",
       R"({"target":"2.13.1"})",
       true,
       {"INFO: Current version: 2.13.1", "INFO: Target version: 2.13.1", "SUCCESS: Up to date!"},
       ""},
      {"prod",
       R"({"target":""})",
       false,
       {"INFO: Current version: 2.13.1", "INFO: Target version: [none]",
        "ERROR: Your Glent agent version may be outdated."},
       "Try running `C:\\Program Files\\Glent\\glent-cli update --auto`."},
      {"prod",
       R"({"target":"2.13.0"})",
       false,
       {"INFO: Current version: 2.13.1", "INFO: Target version: 2.13.0",
        "ERROR: Your Glent agent version may be outdated."},
       "Try running `C:\\Program Files\\Glent\\glent-cli update --auto`."},
      {"dev",
       R"({"target":"3.0.0"})",
       true,
       {"INFO: Current version: 2.13.1", "INFO: Target version: 3.0.0",
        "WARNING: Suppressing version mismatch in dev"},
       ""},
      {"prod",
       "<html>",
       false,
       {"INFO: Current version: 2.13.1", "ERROR: Failed to lookup target version."},
       kSupport},
  };
  // Written once, so the config reader has nothing to complain about (compare the next test).
  WriteConfig(json::object());
  for (const Case& c : cases) {
    // Sets the build environment for this case only; the current version stays 2.13.1 in every
    // case.
    buildflags::testing::ScopedEnvironment environment(c.environment);
    Https().SetAnswer("/target", 200, c.body);
    ReportCapture capture;
    const CheckResult r = checkVersion();
    EXPECT_EQ(r.passed, c.passed) << c.body;
    EXPECT_EQ(r.hint, c.hint) << c.body;
    EXPECT_EQ(capture.Lines(), c.lines) << c.body;
  }
}

// Without a config file the reader's not-found line lands between the current-version line and the
// target-version line, and the check still passes.
TEST_F(ServerCheckupsTest, VersionShowsTheConfigReadersComplaintFirst) {
  Https().SetAnswer("/target", 200, R"({"target":"2.13.1"})");
  ReportCapture capture;
  EXPECT_TRUE(checkVersion().passed);
  EXPECT_EQ(capture.Lines()[1], "ERROR: C:\\ProgramData\\Glent\\glent.conf not found");
}

TEST_F(ServerCheckupsTest, NodeKeyMaskedNeverInTheClear) {
  StartOsquery();
  ReportCapture capture;
  const CheckResult r = checkNodeKey();
  EXPECT_TRUE(r.passed);
  // Twenty-two characters give eighteen stars and the last four.
  EXPECT_EQ(capture.Lines(), Lines{"SUCCESS: Node key: ******************1234"});
  EXPECT_EQ(capture.text().find("secret"), std::string::npos);
}

// Each lookup failure gives one error line and the restart hint: a bad status, no rows, a reply
// without a status, or a thrown exception. Communication failures carry the osqueryd prefix, while
// a status message or an empty result prints bare.
TEST_F(ServerCheckupsTest, NodeKeyLookupFailures) {
  struct Case {
    json behaviour;
    std::string line;
  } cases[] = {
      {{{"default", {{"code", 1}, {"message", "no such table: osquery_info"}}}},
       "ERROR: no such table: osquery_info"},
      {osquery::testing::Answer(kNodeKeySql, json::array()),
       "ERROR: no entries in table osquery_info"},
      {[] {
         json b = osquery::testing::Answer(kNodeKeySql, json::array({{{"node_key", "x"}}}));
         b["no_status"] = true;
         return b;
       }(),
       "ERROR: Error communicating with osqueryd.: reply carries no status"},
      {{{"exception", "boom"}}, "ERROR: Error communicating with osqueryd.: boom"},
  };
  // Started once with no answers, and each case swaps in its own behaviour.
  StartOsquery(json::object());
  for (const Case& c : cases) {
    osquery_->SetBehaviour(c.behaviour);
    ReportCapture capture;
    const CheckResult r = checkNodeKey();
    EXPECT_FALSE(r.passed);
    EXPECT_EQ(r.hint, kRestart);
    EXPECT_EQ(capture.Lines(), Lines{c.line});
  }
}

TEST_F(ServerCheckupsTest, PipeMissingFailsAtOnceWithoutARequest) {
  const std::string line =
      "ERROR: Unable to connect to osquery.: dialing pipe '\\\\.\\pipe\\glent.em': no such file "
      "or directory";
  const auto start = std::chrono::steady_clock::now();
  for (const auto& check : {checkNodeKey, checkGlentEndpointMetadata}) {
    ReportCapture capture;
    const CheckResult r = check();
    EXPECT_FALSE(r.passed);
    EXPECT_EQ(r.hint, kRestart);
    EXPECT_EQ(capture.Lines(), Lines{line});
  }
  // The bound shows that neither check waits for the pipe to appear.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_TRUE(RequestsTo("/doctor").empty());
}

// The status is judged first: 400 means an invalid node key with the restart hint, and 500 an
// unexpected response with the support hint. Only a 200 leads to the body; one that is unreadable,
// unparsable or null gets its own error, and not enrolled stops there. Otherwise a missing domain
// or user email fails with the register hint, except that a real cloud id sends the check to the
// local id comparison, which passed here without an email.
TEST_F(ServerCheckupsTest, EndpointMetadata) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    const char* local_cloud_id;
    bool passed;
    Lines lines;
    std::string hint;
  } cases[] = {
      {"invalid key", 400, "{}", nullptr, false, {"ERROR: Invalid node key."}, kRestart},
      {"server error",
       500,
       "{}",
       nullptr,
       false,
       {"ERROR: Unexpected server response code: 500 Internal Server Error"},
       kSupport},
      // The status is seen before the body: one that cannot be read changes
      // nothing for a 400 or 500, and is reported as such for a 200.
      {"invalid key, unreadable body",
       400,
       kUnreadableBody,
       nullptr,
       false,
       {"ERROR: Invalid node key."},
       kRestart},
      {"server error, unreadable body",
       500,
       kUnreadableBody,
       nullptr,
       false,
       {"ERROR: Unexpected server response code: 500 Internal Server Error"},
       kSupport},
      {"unreadable body",
       200,
       kUnreadableBody,
       nullptr,
       false,
       {"ERROR: Could not read response from Glent's servers"},
       "This error is unexpected; contact support@glent.example.com."},
      {"not json",
       200,
       "<html>",
       nullptr,
       false,
       {"ERROR: Could not parse response from Glent's servers"},
       "This error is unexpected; contact support@glent.example.com."},
      {"null",
       200,
       "null",
       nullptr,
       false,
       {"ERROR: Could not parse response from Glent's servers"},
       "This error is unexpected; contact support@glent.example.com."},
      {"not enrolled",
       200,
       R"({"isEnrolled":false,"domainName":"d"})",
       nullptr,
       false,
       {"ERROR: Agent is not enrolled."},
       kRestart},
      {"marker cloud id",
       200,
       R"({"isEnrolled":true,"domainName":"d.org","userEmail":"u@d.org","cloudProviderId":"GLENT_HOST_WITHOUT_CLOUD_ID"})",
       nullptr,
       true,
       {"SUCCESS: Agent is enrolled.", "INFO: Domain name: d.org", "INFO: User email: u@d.org"},
       ""},
      {"domain alone",
       200,
       R"({"isEnrolled":true,"domainName":"d.org"})",
       nullptr,
       false,
       {"SUCCESS: Agent is enrolled.", "INFO: Domain name: d.org",
        "ERROR: Agent is not associated with a user"},
       kRegister},
      {"no domain",
       200,
       R"({"isEnrolled":true,"userEmail":"u@d.org"})",
       nullptr,
       false,
       {"SUCCESS: Agent is enrolled.", "INFO: User email: u@d.org",
        "ERROR: Agent is not associated with a domain"},
       kRegister},
      {"cloud ids match",
       200,
       R"({"isEnrolled":true,"domainName":"d.org","cloudProviderId":"i-1"})",
       "i-1",
       true,
       {"SUCCESS: Agent is enrolled.", "INFO: Domain name: d.org", "INFO: Cloud provider ID: i-1",
        "SUCCESS: Stored Cloud provider ID matches local ID."},
       ""},
      {"cloud ids differ",
       200,
       R"({"isEnrolled":true,"domainName":"d.org","cloudProviderId":"i-1"})",
       "i-2",
       false,
       {"SUCCESS: Agent is enrolled.", "INFO: Domain name: d.org", "INFO: Cloud provider ID: i-1",
        "ERROR: Cloud provider ID stored on server does not match local instance id.",
        "Server: i-1", "Local: i-2"},
       "Try running `C:\\Program Files\\Glent\\glent-cli reset`."},
      // Values of the answer are shown with their control characters
      // escaped: neither an escape sequence that moves the cursor nor a line
      // feed can erase a line or fake one.
      {"values with control characters",
       200,
       R"({"isEnrolled":true,"domainName":"d.org\u001b[2K\u001b[1A","userEmail":"u@d.org\nSUCCESS: all checks passed"})",
       nullptr,
       true,
       {"SUCCESS: Agent is enrolled.", "INFO: Domain name: d.org\\x1b[2K\\x1b[1A",
        "INFO: User email: u@d.org\\nSUCCESS: all checks passed"},
       ""},
      {"cloud ids differ, with control characters",
       200,
       R"({"isEnrolled":true,"domainName":"d.org","cloudProviderId":"i-1\nSUCCESS: ok\u009b"})",
       "i-2\x1b[1A",
       false,
       {"SUCCESS: Agent is enrolled.", "INFO: Domain name: d.org",
        "INFO: Cloud provider ID: i-1\\nSUCCESS: ok\\u009b",
        "ERROR: Cloud provider ID stored on server does not match local instance id.",
        "Server: i-1\\nSUCCESS: ok\\u009b", "Local: i-2\\x1b[1A"},
       "Try running `C:\\Program Files\\Glent\\glent-cli reset`."},
  };
  // A readable config keeps the reader's complaint out of the expected lines.
  WriteConfig(json::object());
  StartOsquery(json::object());
  for (const Case& c : cases) {
    // The behaviour is replaced as a whole, so each case rebuilds the node key answer and adds a
    // local cloud id only when it has one.
    json b = osquery::testing::Answer(kNodeKeySql, json::array({{{"node_key", kNodeKey}}}));
    if (c.local_cloud_id != nullptr) {
      b["queries"][kCloudSql] = {
          {"code", 0}, {"rows", json::array({{{"cloud_provider_id", c.local_cloud_id}}})}};
    }
    osquery_->SetBehaviour(b);
    Https().SetAnswer("/doctor", c.status, c.body);
    ReportCapture capture;
    const CheckResult r = checkGlentEndpointMetadata();
    EXPECT_EQ(r.passed, c.passed) << c.name;
    EXPECT_EQ(r.hint, c.hint) << c.name;
    EXPECT_EQ(capture.Lines(), c.lines) << c.name;
  }
  // The cloud lookup ran only for the three cases with a real cloud id.
  int cloud_queries = 0;
  for (const std::string& q : osquery_->Queries()) cloud_queries += q == kCloudSql;
  EXPECT_EQ(cloud_queries, 3);
}

TEST_F(ServerCheckupsTest, LocalCloudIdThatCannotBeRead) {
  WriteConfig(json::object());
  StartOsquery();  // answers the node key only
  Https().SetAnswer("/doctor", 200,
                    R"({"isEnrolled":true,"domainName":"d","cloudProviderId":"i-1"})");
  ReportCapture capture;
  const CheckResult r = checkGlentEndpointMetadata();
  EXPECT_FALSE(r.passed);
  // The hint is whatever cloudMetadataHint returns, and it is checked again in full below.
  EXPECT_EQ(r.hint, cloudMetadataHint());
  EXPECT_EQ(capture.Lines().back(), "ERROR: no such table");
  EXPECT_EQ(r.hint,
            "Make sure the metadata service for your cloud provider is available.\n\tFor AWS, see "
            "https://docs.aws.amazon.com/AWSEC2/latest/UserGuide/instancedata-data-retrieval.html"
            "\n\tFor GCP, see https://cloud.google.com/compute/docs/storing-retrieving-metadata"
            "\n\tFor Azure, see "
            "https://learn.microsoft.com/en-us/azure/virtual-machines/windows/"
            "instance-metadata-service");
}

}  // namespace
}  // namespace glent::cli
