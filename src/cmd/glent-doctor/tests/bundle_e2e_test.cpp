// glent-doctor --bundle and --bundle-list as a user runs them, in a sandbox
// drive C: against the loopback agent API and the osquery stand-ins (host),
// with the node key, AGENT_KEY and OWNER_EMAIL planted everywhere the bundle
// reads.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "internal/bundle/sha256.h"
#include "internal/bundle/tests/zip_reader.h"
#include "internal/osquery/tests/standin.h"
#include "internal/update/tests/sandbox.h"
#include "planted_secrets.h"
#include "platform/fs.h"
#include "platform/host_path.h"
#include "platform/path.h"
#include "platform/process.h"

namespace glent::doctor {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kNodeKeySql = "select node_key from osquery_info;";
using namespace planted;

class BundleTest : public glent::testing::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    // The later steps need the sandbox's folders, so setup stops if the base fixture already
    // failed.
    if (HasFatalFailure()) return;
    WriteInstallFiles();
    if (HasFatalFailure()) return;
    WriteConfig({{"AGENT_KEY", kAgentKey},
                 {"OWNER_EMAIL", kEmail},
                 {"REGION", "eu"},
                 {"NEEDS_OWNER", false}});
    // Written with a trailing line feed; config.json is later expected to hold uuid_ without it
    // and to mark it well formed.
    ASSERT_TRUE(platform::WriteFile(InData("uuid.txt"), uuid_ + "\n"));
    ASSERT_TRUE(platform::WriteFile(InData("lastTelemetryAttempt"), ""));
    // A file name holding two secrets.
    ASSERT_TRUE(platform::WriteFile(InData("cache-" + kAgentKey + "-" + kEmail + ".tmp"), "x"));

    // The Event Log: the secrets raw, escaped and encoded, a terminal escape
    // sequence, and events of others that are not kept.
    const std::string app = EventLogFile("Application");
    // Two Glent events, one carrying a terminal escape sequence and one carrying the node key and
    // AGENT_KEY percent-encoded, base64, JSON-quoted and form-encoded, plus an "Other" event that
    // must be dropped.
    std::ofstream(app)
        << json{{"source", "Glent"},
                {"type", 1},
                {"id", 1},
                {"message",
                 "enroll failed for " + kEmail + " key " + kAgentKey + " \x1b]0;pwned\x07"}}
               .dump()
        << "\n"
        << json{{"source", "Glent"},
                {"type", 4},
                {"id", 2},
                {"message", "GET https://agentapi/x?node_key=" + Percent(kNodeKey, true) +
                                " base64 " + Base64(kNodeKey) + " json " + json(kAgentKey).dump() +
                                " form " + Percent(kAgentKey, true)}}
               .dump()
        << "\n"
        << json{{"source", "Other"}, {"type", 4}, {"id", 9}, {"message", "OTHER-SOURCE-MARKER"}}
               .dump()
        << "\n";
    // Of these two Service Control Manager events, only the one naming the Glent service is
    // expected in the bundle.
    std::ofstream(EventLogFile("System"))
        << json{{"source", "Service Control Manager"},
                {"type", 4},
                {"id", 7036},
                {"message", "Glent Agent | running | " + kNodeKey}}
               .dump()
        << "\n"
        << json{{"source", "Service Control Manager"},
                {"type", 4},
                {"id", 7036},
                {"message", "Print Spooler | running"}}
               .dump()
        << "\n";
    // The service's registry key, its path quoting the AGENT_KEY.
    const fs::path key =
        Host("C:\\registry\\HKLM\\SYSTEM\\CurrentControlSet\\Services\\Glent.json");
    fs::create_directories(key.parent_path());
    // A Start value of 2 is expected to come out as start_type "auto" in service.json.
    std::ofstream(key)
        << json{{"values",
                 {{{"name", "Start"}, {"type", "REG_DWORD"}, {"data", 2}},
                  {{"name", "ImagePath"},
                   {"type", "REG_EXPAND_SZ"},
                   {"data", "\"C:\\Program Files\\Glent\\glent-agent.exe\" --key=" + kAgentKey}},
                  {{"name", "ObjectName"}, {"type", "REG_SZ"}, {"data", "LocalSystem"}}}}}
               .dump();

    // osquery's logs: status logs with the secrets, the results log with a
    // marker that must never be read, and a status log name that cannot be
    // read (a FIFO), whose error text quotes the OWNER_EMAIL.
    const std::string log = InData("log");
    ASSERT_TRUE(platform::MakeDirectories(log));
    // A status log holding the email, the AGENT_KEY as URL user info, the node key in UTF-16, and
    // proxy credentials with a query token.
    std::ofstream(Host(platform::JoinPath(log, "osqueryd.INFO")))
        << "I1218 enrolled " << kEmail << "\nI1218 tls https://u:" << kAgentKey
        << "@agentapi/enroll?node_key=" << kNodeKey << "\n"
        << Utf16(kNodeKey, true) << "\n"
        << "I1218 proxy https://admin:" << kUserInfoPassword
        << "@proxy.example/p?token=" << kQueryToken << "&x=1\n";
    // A rotated status log name; the node key is JSON-quoted and the email percent-encoded.
    std::ofstream(Host(platform::JoinPath(log, "osqueryd.WARNING.20241201-010203.42")))
        << "W1218 " << json(kNodeKey).dump() << " " << Percent(kEmail, false) << "\n";
    // The results log is no status log: its marker must appear in no member.
    std::ofstream(Host(platform::JoinPath(log, "osqueryd.results.log")))
        << "RESULTS-MARKER " << kNodeKey << "\n";
    // Opening a FIFO with no writer cannot be read as a file, and its error text carries the email
    // in the name, which must come out masked.
    ASSERT_EQ(::mkfifo(Host(platform::JoinPath(log, "osqueryd.ERROR." + kEmail)).c_str(), 0600), 0);

    json answer = osquery::testing::Answer(kNodeKeySql, json::array({{{"node_key", kNodeKey}}}));
    answer["queries"]["select cloud_provider_id from glent_cloud_provider_info;"] = {
        {"code", 0}, {"rows", json::array({{{"cloud_provider_id", "i-0abc"}}})}};
    osquery_ = osquery::testing::Standin::Start(HostFolder(), answer);
    ASSERT_TRUE(osquery_);
    // The server's "/doctor" reply echoes secrets, so masking must also cover what the agent API
    // returns.
    Https().SetAnswer("/target", 200, R"({"region":"eu","target":"2.13.1"})");
    // The "/doctor" answer quotes the secrets back.
    Https().SetAnswer("/doctor", 200,
                      json{{"isEnrolled", true},
                           {"domainName", "example.org " + kNodeKey},
                           {"userEmail", kEmail},
                           {"cloudProviderId", "i-0abc " + kAgentKey}}
                          .dump());
  }

  // Maps a sandbox Windows path to its host path, or to "" when it cannot be mapped.
  static std::string Host(std::string_view windows_path) {
    return platform::HostPath(windows_path).value_or("");
  }
  // Creates the sandbox Event Log folder and returns the host path of "<log>.jsonl" in it.
  std::string EventLogFile(const std::string& log) {
    const std::string dir = "C:\\Windows\\System32\\winevt\\Logs";
    EXPECT_TRUE(platform::MakeDirectories(dir));
    return Host(platform::JoinPath(dir, log + ".jsonl"));
  }

  // glent-doctor with `args` from `cwd` (a host folder); exit status and output.
  std::pair<int, std::string> Run(const std::vector<std::string>& args,
                                  const std::string& cwd = "") {
    std::string connect_to;
    // The default, eu and aus hosts all point at the one loopback HTTPS port; the trailing comma
    // leaves an empty rest, which ends the parse loop.
    for (const char* region : {"", "eu", "aus"}) {
      connect_to += Sandbox::Host(region) + "=" + std::to_string(https_port()) + ",";
    }
    platform::testing::ScopedEnv hook("GLENT_TEST_CONNECT_TO", connect_to);
    // Two seconds to connect and two seconds of stall, so a silent peer fails quickly.
    platform::testing::ScopedEnv timeout("GLENT_TEST_HTTP_TIMEOUT_MS", "2000");
    // The glent-doctor binary is taken from the folder of the running test executable.
    const std::string program =
        (fs::read_symlink("/proc/self/exe").parent_path() / "glent-doctor").string();
    std::string command = "'" + program + "'";
    for (const std::string& a : args) command += " '" + a + "'";
    if (!cwd.empty()) command = "cd '" + cwd + "' && " + command;
    const std::string out_file = HostFolder() + "/doctor.out";
    // Standard output and standard error go to one file; a run ended by a signal is reported as
    // -1.
    const int status = std::system((command + " >'" + out_file + "' 2>&1").c_str());
    std::ifstream in(out_file);
    std::stringstream text;
    text << in.rdbuf();
    fs::remove(out_file);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str()};
  }

  static std::string ReadHostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::unique_ptr<osquery::testing::Standin> osquery_;
};

TEST_F(BundleTest, NoSecretInAnyFormAndTheManifestMatches) {
  const std::string zip_path = HostFolder() + "/support.zip";
  auto [status, out] = Run({"--bundle", zip_path});
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("Support bundle written to " + zip_path), std::string::npos) << out;

  struct stat st {};
  ASSERT_EQ(::stat(zip_path.c_str(), &st), 0);
  // Exactly owner read and write, with no other permission bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // 20 << 20 is 20971520 bytes, the 20 MiB limit the usage text states.
  EXPECT_LE(st.st_size, 20 << 20);

  const std::string zip = ReadHostFile(zip_path);
  // The raw archive is searched as well as each unpacked member, so a secret left in member names
  // or stored data is also caught.
  ExpectNoSecret("the archive's bytes", zip);
  const std::map<std::string, std::string> members = bundle::testing::ReadZip(zip);
  for (const auto& [name, bytes] : members) {
    ExpectNoSecret(name, bytes);
    EXPECT_EQ(bytes.find("RESULTS-MARKER"), std::string::npos) << name;
    // No raw ESC byte anywhere; the event message keeps it only as the text "\x1b".
    EXPECT_EQ(bytes.find('\x1b'), std::string::npos) << name;
  }

  // The manifest: every other member, its size and hash as they are.
  ASSERT_TRUE(members.contains("manifest.json"));
  const json manifest = json::parse(members.at("manifest.json"));
  std::set<std::string> listed;
  for (const json& item : manifest["items"]) {
    const std::string name = item["member"];
    listed.insert(name);
    ASSERT_TRUE(members.contains(name)) << name;
    EXPECT_EQ(item["sha256"], bundle::Sha256Hex(members.at(name))) << name;
    EXPECT_EQ(item["size"], members.at(name).size()) << name;
    EXPECT_FALSE(item.contains("error")) << name << ": " << item["error"];
  }
  // The manifest lists every member except itself, hence the +1.
  EXPECT_EQ(listed.size() + 1, members.size());
  EXPECT_EQ(manifest["secrets_masked"], json::array({"AGENT_KEY", "OWNER_EMAIL", "node key"}));

  // The secrets were there to be masked, and what was not secret stays.
  const auto member = [&](const std::string& name) { return json::parse(members.at(name)); };
  const json events = member("events.json");
  // Only the two Glent Application events are kept, id 2 first, the reverse of their order in the
  // file.
  ASSERT_EQ(events["glent"]["events"].size(), 2u);
  EXPECT_EQ(events["glent"]["events"][0]["id"], 2);
  EXPECT_NE(events["glent"]["events"][1]["message"].get<std::string>().find(
                "enroll failed for <masked OWNER_EMAIL> key <masked AGENT_KEY> \\x1b]0;pwned"),
            std::string::npos)
      << events.dump();
  ASSERT_EQ(events["service_control_manager"]["events"].size(), 1u);
  const json logs = member("osquery-logs.json");
  // Three tails: INFO, the rotated WARNING and the FIFO ERROR; the results log is not among them.
  ASSERT_EQ(logs["status_log_tails"].size(), 3u) << logs.dump();
  bool fifo_error = false;
  for (const json& tail : logs["status_log_tails"]) {
    if (tail.contains("error")) {
      fifo_error = true;
      EXPECT_NE(tail["error"].get<std::string>().find("<masked OWNER_EMAIL>"), std::string::npos);
    }
  }
  EXPECT_TRUE(fifo_error);
  const json config = member("config.json");
  EXPECT_EQ(config["configuration"]["AGENT_KEY"], std::string(17, '*') + "=456");
  EXPECT_EQ(config["uuid"]["uuid"], uuid_);
  EXPECT_EQ(config["uuid"]["well_formed"], true);
  EXPECT_EQ(member("service.json")["start_type"], "auto");
  const json certificates = member("certificates.json")["certificates"];
  ASSERT_FALSE(certificates.empty());
  EXPECT_FALSE(certificates[0]["subject"].get<std::string>().empty());
  // Eight programs, and below, eight checkup lines, one per checkup.
  EXPECT_EQ(member("programs.json")["programs"].size(), 8u);
  // The agent API's clock: the pinned request to "/" is answered; the test
  // server sends no Date, which is said (the date's reading is unit-tested).
  const json clock = member("system.json")["agent_api_clock"];
  EXPECT_EQ(clock["status"], 200) << clock.dump();
  EXPECT_EQ(clock["note"], "the answer had no Date header");
  // The checkups are the --json lines.
  EXPECT_EQ(
      std::count(members.at("checkups.jsonl").begin(), members.at("checkups.jsonl").end(), '\n'),
      8);
}

// Whatever the checkups found, a written archive is exit status 0; one that
// cannot be written is 2, and leaves nothing behind or changed.
TEST_F(BundleTest, ExitStatusAndRefusals) {
  // A 503 from "/" makes checkups fail, yet a written archive still gives status 0.
  Https().SetAnswer("/", 503, "down");
  const std::string zip_path = HostFolder() + "/failing-checkups.zip";
  EXPECT_EQ(Run({"--bundle", zip_path}).first, 0);
  EXPECT_TRUE(fs::exists(zip_path));

  const std::string existing = HostFolder() + "/existing.zip";
  std::ofstream(existing) << "keep";
  const struct {
    std::vector<std::string> args;
    const char* why;
  } refused[] = {
      {{"--bundle", existing}, "an existing file"},
      {{"--bundle", HostFolder() + "/no/such/folder/b.zip"}, "a missing folder"},
      {{"--bundle"}, "no path"},
      {{"--bundle", "a.zip", "--json"}, "a report format"},
      {{"--bundle", "a.zip", "--bundle-list"}, "both"},
  };
  // Every refusal must exit 2; the runs start in HostFolder(), where a relative "a.zip" would have
  // been created.
  for (const auto& r : refused) {
    auto [status, out] = Run(r.args, HostFolder());
    EXPECT_EQ(status, 2) << r.why << ": " << out;
  }
  // The existing file keeps its content: --bundle does not overwrite it.
  EXPECT_EQ(ReadHostFile(existing), "keep");
  EXPECT_FALSE(fs::exists(HostFolder() + "/a.zip"));
}

// A collector that fails is recorded in its member and the manifest, and
// the others are kept.
TEST_F(BundleTest, OneFailedItemKeepsTheRest) {
  // Without the log folder, the osquery logs collector fails while the others still run.
  ASSERT_TRUE(platform::RemoveAll(InData("log")));
  const std::string zip_path = HostFolder() + "/b.zip";
  ASSERT_EQ(Run({"--bundle", zip_path}).first, 0);
  const auto members = bundle::testing::ReadZip(ReadHostFile(zip_path));
  // Ten members: the nine collected items plus manifest.json.
  EXPECT_EQ(members.size(), 10u);
  const json manifest = json::parse(members.at("manifest.json"));
  for (const json& item : manifest["items"]) {
    EXPECT_EQ(item.contains("error"), item["member"] == "osquery-logs.json") << item.dump();
  }
  EXPECT_TRUE(json::parse(members.at("osquery-logs.json")).contains("error"));
}

// --bundle-list collects nothing: no file anywhere in the sandbox or the
// current folder changes, and neither the agent API nor osquery is asked.
TEST_F(BundleTest, ListWritesNothing) {
  // Maps each path to size and write time for regular files and to zeros otherwise, so any file
  // created, removed or rewritten changes the map.
  const auto snapshot = [&] {
    std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> files;
    for (const auto& e : fs::recursive_directory_iterator(HostFolder())) {
      if (e.is_regular_file()) {
        files[e.path().string()] = {e.file_size(), e.last_write_time()};
      } else {
        files[e.path().string()] = {0, {}};
      }
    }
    return files;
  };
  const std::string cwd = HostFolder() + "/cwd";
  fs::create_directories(cwd);
  const auto before = snapshot();
  // The query count before the run, compared after it to show osquery was not asked.
  const std::size_t queries = osquery_->Queries().size();
  auto [status, out] = Run({"--bundle-list"}, cwd);
  EXPECT_EQ(status, 0);
  for (const char* member :
       {"checkups.jsonl", "programs.json", "service.json", "events.json", "listing.json",
        "config.json", "osquery-logs.json", "certificates.json", "system.json", "manifest.json"}) {
    // Each member is expected as its name, a line feed, then an indented "what:" line.
    EXPECT_NE(out.find(std::string(member) + "\n  what:"), std::string::npos) << member;
  }
  EXPECT_NE(out.find("Never collected:"), std::string::npos);
  EXPECT_EQ(snapshot(), before);
  EXPECT_TRUE(fs::is_empty(cwd));
  EXPECT_EQ(osquery_->Queries().size(), queries);
  // No request reached the agent API, not even the clock request to "/".
  EXPECT_TRUE(RequestsTo("/").empty());
  EXPECT_TRUE(RequestsTo("/doctor").empty());
}

}  // namespace
}  // namespace glent::doctor
