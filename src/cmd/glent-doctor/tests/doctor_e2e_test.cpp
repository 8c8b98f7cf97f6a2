// glent-doctor run as a user runs it, in a sandbox drive C: against the
// loopback agent API, the osqueryd stand-in and the Apache Thrift
// extension-manager stand-in (host). The report is compared line by line.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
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
// Splits on '\n' without keeping a trailing empty piece: "x\n\n" gives {"x", ""}, because the loop
// stops once start reaches the size. An empty text gives no lines. This is why the expected
// reports end in "" for the blank line after the last section.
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
  // Each helper that fails an ASSERT returns only from itself, so HasFatalFailure stops SetUp
  // before later steps run on a half-built sandbox.
  void SetUp() override {
    Sandbox::SetUp();
    if (HasFatalFailure()) return;
    WriteInstallFiles();
    if (HasFatalFailure()) return;
    WriteConfig({{"AGENT_KEY", "agentkey-12345678"},
                 {"OWNER_EMAIL", "owner@example.org"},
                 {"NEEDS_OWNER", false},
                 {"REGION", "eu"}});
    // The log folder and the single results log feed the "Check logs" section. Its fixed time
    // matches the expected "Latest modification" line only because RunWith sets TZ to UTC.
    const std::string log = InData("log");
    ASSERT_TRUE(platform::MakeDirectories(log));
    const platform::FileTime t =
        std::chrono::sys_days{std::chrono::year{2024} / 1 / 2} + 3h + 4min + 5s;
    const std::string file = platform::JoinPath(log, "osqueryd.results.log");
    // Ten bytes, so the report shows "File size (B): 10".
    ASSERT_TRUE(platform::WriteFile(file, "0123456789"));
    ASSERT_TRUE(platform::SetFileTimes(file, t, t));

    // Both queries are answered. The cloud provider id matches the one "/doctor" returns below,
    // which gives the "matches local ID" line.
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
    // Builds "host=port," for the default, "eu" and "aus" hosts, so every region's host reaches
    // the one loopback HTTPS server.
    std::string connect_to;
    for (const char* region : {"", "eu", "aus"}) {
      connect_to += Host(region) + "=" + std::to_string(https_port()) + ",";
    }
    return RunWith(std::move(args), connect_to, std::nullopt);
  }
  // The same with GLENT_TEST_CONNECT_TO set to `connect_to` and
  // GLENT_TEST_HTTP_TIMEOUT_MS to `http_timeout_ms` (unset when absent).
  std::pair<int, std::string> RunWith(std::vector<std::string> args, const std::string& connect_to,
                                      const std::optional<std::string>& http_timeout_ms) {
    // Each ScopedEnv restores its variable when the run returns. A nullopt timeout leaves the
    // variable unset, so the program uses its own limits.
    platform::testing::ScopedEnv hook("GLENT_TEST_CONNECT_TO", connect_to);
    platform::testing::ScopedEnv timeout("GLENT_TEST_HTTP_TIMEOUT_MS", http_timeout_ms);
    platform::testing::ScopedEnv tz("TZ", "UTC");
    // The program is looked up next to this test binary via /proc/self/exe.
    const std::string program =
        (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "glent-doctor").string();
    platform::Command command(program, std::move(args));
    command.SetStdout(platform::StdStream::kPipe);
    // Stderr is inherited and not captured, so only stdout is compared.
    command.SetStderr(platform::StdStream::kInherit);
    EXPECT_TRUE(command.Start());
    std::string text;
    char buffer[4096];
    // Stdout is read to end of file before Wait, so the child never blocks on a full pipe. A read
    // error also ends the loop.
    for (;;) {
      Result<std::size_t> n = command.ReadStdout(buffer);
      if (!n || *n == 0) break;
      text.append(buffer, *n);
    }
    const Status waited = command.Wait();
    if (waited) return {0, text};
    int code = -1;
    // A non-zero status is recovered from Wait's error text "exit status N". Any other message
    // gives -1.
    if (std::sscanf(waited.error().message().c_str(), "exit status %d", &code) != 1) code = -1;
    return {code, text};
  }

  // The exit status of glent-doctor run by the shell with `redirect` after
  // its arguments (">/dev/full", ">&-"), in this sandbox.
  int RunShell(const std::string& args_and_redirect) {
    platform::testing::ScopedEnv tz("TZ", "UTC");
    const std::string program =
        (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "glent-doctor").string();
    // std::system runs the line through the shell, so redirections such as ">/dev/full" in the
    // argument take effect.
    const int status = std::system(("'" + program + "' " + args_and_redirect).c_str());
    // -1 when the shell did not exit normally.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::unique_ptr<osquery::testing::Standin> osquery_;
};

// Masking keeps the key's length and its last four characters. "agentkey-12345678" has 17
// characters and is shown as 13 stars plus "5678". The 20-character node key is shown as 16 stars
// plus "9876".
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
  // Neither secret may appear even in part beyond the masked tail.
  EXPECT_EQ(out.find("nodekey-ABCDEFGH"), std::string::npos);
  EXPECT_EQ(out.find("agentkey-1234"), std::string::npos);
  // REGION is "eu", so every "/doctor" request must have gone to the eu host.
  for (const json& request : RequestsTo("/doctor")) EXPECT_EQ(HostOf(request), Host("eu"));
}

// Every section except platform fails or warns. The rewritten config has no owner email and no
// NEEDS_OWNER, and the report then shows "Needs owner: true". A missing file is a warning placed
// after the found files, with its own hint.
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
  // The node key could not be read, so the metadata check never sent its request.
  EXPECT_TRUE(RequestsTo("/doctor").empty());
}

// One JSON record per line, one per checkup, eight in all. Index 4 is the version check and index
// 6 the node key check.
TEST_F(DoctorTest, JsonOnePerCheckupWithTheKeyMasked) {
  Https().SetAnswer("/target", 200, R"({"target":"0.1"})");
  auto [status, out] = Run({"--json"});
  EXPECT_EQ(status, 1);
  const Lines lines = SplitLines(out);
  // A target of "0.1" differs from the current 2.13.1 and fails the version check, so the exit
  // status is 1.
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
  // A passed checkup carries no "hint" key at all.
  EXPECT_FALSE(node_key.contains("hint"));
  EXPECT_EQ(node_key["lines"], json::array({"SUCCESS: Node key: ****************9876"}));
  EXPECT_EQ(out.find("nodekey-ABCDEFGH"), std::string::npos);
}

// Stdout is a pipe here, so --pretty still swaps the "SUCCESS:" prefix for a symbol but writes no
// ANSI escape.
TEST_F(DoctorTest, PrettyWithoutTerminalHasNoColour) {
  auto [status, out] = Run({"--pretty"});
  EXPECT_EQ(status, 0);
  const Lines lines = SplitLines(out);
  ASSERT_GT(lines.size(), 2u);
  EXPECT_EQ(lines[1], "\xE2\x9C\x85  Platform: Windows");
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
}

// The exit status is a contract for scripts: 0 all passed (above), 1 one
// failed (above), 2 the doctor could not run. A report that cannot reach
// its reader is not a run either, whatever the checkups found.
TEST_F(DoctorTest, ExitStatusTwoWhenItCannotRun) {
  // Unknown flags and the conflicting --pretty and --json exit with 2. --help exits with 0 and its
  // text documents the exit statuses.
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"--bogus"}, 2},
      {{"--pretty", "--json"}, 2},
      {{"--help"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    auto [status, out] = Run(c.args);
    EXPECT_EQ(status, c.status);
    if (c.status == 0) {
      EXPECT_NE(out.find("Exit status:"), std::string::npos) << out;
    }
  }
  // Writes to /dev/full fail and ">&-" closes stdout. Even --help then exits with 2, since its
  // output could not be delivered.
  EXPECT_EQ(RunShell(">/dev/full 2>/dev/null"), 2);
  EXPECT_EQ(RunShell("--json >&- 2>/dev/null"), 2);
  EXPECT_EQ(RunShell("--help >/dev/full 2>/dev/null"), 2);
}

// A TCP peer on loopback that takes each connection, reads what comes and
// closes without a word (before any TLS).
class ClosingPeer {
 public:
  // The address's port is zero from value-initialisation, so bind picks a free loopback port and
  // getsockname reads it back. On any failure port_ stays 0 and the thread never starts.
  ClosingPeer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(address);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), len) != 0 ||
        ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &len) != 0) {
      ADD_FAILURE() << "cannot listen: " << std::strerror(errno);
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      // Polling with a 20 ms timeout lets the loop see stop_ soon after the destructor sets it, so
      // join does not hang in accept.
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) continue;
        char buffer[4096];
        pollfd q{c, POLLIN, 0};
        // It waits up to one second for the client's first bytes, such as a TLS hello, reads once,
        // then closes without sending anything.
        if (::poll(&q, 1, 1000) > 0) (void)::recv(c, buffer, sizeof(buffer), 0);
        ::close(c);
      }
    });
  }
  ~ClosingPeer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A loopback port that nobody listens on.
int RefusingPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(address);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), len), 0);
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len), 0);
  ::close(fd);
  return ntohs(address.sin_port);
}

// However the "/doctor" request fails before an answer, the report carries
// the error, and the node key appears in it in no form: neither as it is,
// nor URL-escaped, nor in part. The key holds characters that the query
// escaping changes ('+', '/', ' ').
TEST_F(DoctorTest, NodeKeyInNoFailureOfTheDoctorRequest) {
  constexpr const char* kKey = "nk+secret/ABCDEFGH 9876";
  osquery_->SetBehaviour(
      osquery::testing::Answer(kNodeKeySql, json::array({{{"node_key", kKey}}})));
  // No target lookup: it would meet the same peer with the default limits.
  SetOsquerydBehaviour("exit 1\n");

  ClosingPeer closing;
  const std::string eu = Host("eu");
  const auto to = [&](int port) { return eu + "=" + std::to_string(port); };
  const struct {
    const char* name;
    std::string connect_to;  // where the eu host goes; empty: the name is looked up
  } failures[] = {
      {"connection refused", to(RefusingPort())},
      {"name lookup", ""},
      {"TLS failure (unknown CA)", to(Https().ports().other_ca)},
      {"peer closes without answering", to(closing.port())},
      {"stall (peer never speaks)", to(Https().ports().silent)},
  };
  // Each failure's error line must begin with the Go-style request prefix naming the eu host's
  // "/doctor" URL.
  const std::string request_error = "Get \"https://" + eu + "/doctor";
  for (const auto& failure : failures) {
    for (const char* format : {"", "--pretty", "--json"}) {
      SCOPED_TRACE(std::string(failure.name) + " " + format);
      std::vector<std::string> args;
      // The empty format means the default text report, with no flag.
      if (*format != '\0') args.push_back(format);
      // A 500 ms HTTP limit keeps the stall case short.
      auto [status, out] = RunWith(args, failure.connect_to, "500");
      EXPECT_EQ(status, 1);
      // "nk%2B" and "%2F" are the URL escapes of '+' and '/'. "H+9876" and "H%209876" are the two
      // escapes of the space.
      for (const char* part : {"ABCDEFGH", "secret", "nk+", "nk%2B", "%2F", "H+9876", "H%209876"}) {
        EXPECT_EQ(out.find(part), std::string::npos) << part << " in:\n" << out;
      }
      // The request did fail, and its error is what the report shows.
      const Lines lines = SplitLines(out);
      std::string error_line;
      std::string hint;
      if (std::string_view(format) == "--json") {
        // In JSON, the metadata check is the last of the eight records.
        ASSERT_EQ(lines.size(), 8u) << out;
        const json record = json::parse(lines[7]);
        ASSERT_EQ(record["title"], "Check Glent endpoint metadata");
        ASSERT_FALSE(record["lines"].empty());
        error_line = record["lines"][0].get<std::string>();
        hint = record.value("hint", "");
      } else {
        const auto title = std::find(lines.begin(), lines.end(), "Check Glent endpoint metadata");
        ASSERT_NE(title, lines.end()) << out;
        // The title line must be followed by at least the error line and the hint line.
        ASSERT_GE(lines.end() - title, 3);
        error_line = title[1];
        hint = title[2];
      }
      // The "ERROR: " prefix is seven characters. It is removed when present so only the request's
      // error text is compared.
      if (error_line.starts_with("ERROR: ")) error_line.erase(0, 7);
      EXPECT_TRUE(error_line.starts_with(request_error)) << error_line;
      EXPECT_NE(hint.find("try re-running"), std::string::npos) << hint;
    }
  }
  // No failure got as far as an answered request, so the HTTPS server recorded no "/doctor"
  // request.
  EXPECT_TRUE(RequestsTo("/doctor").empty());
}

}  // namespace
}  // namespace glent::doctor
