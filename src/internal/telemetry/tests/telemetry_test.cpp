// Telemetry against a loopback HTTPS server that records what it receives
// (the agent API hosts are redirected to it; the client still checks the
// certificate for the real names) and the osqueryd stand-in in the install
// folder. Each case tags its messages with a marker of its own and asks the
// server for the requests whose body holds it.
#include "internal/telemetry/telemetry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "internal/buildflags/buildflags.h"
#include "internal/http/agent_api.h"
#include "internal/helpers/filesystem.h"
#include "internal/http/http.h"
#include "internal/http/http_testing.h"
#include "internal/helpers/logger.h"
#include "internal/http/tests/test_server.h"
#include "internal/regions/endpoints.h"
#include "internal/regions/region.h"
#include "internal/telemetry/telemetry_internal.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/tests/test_root.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
// After the socket headers, which must come first.
#include <windows.h>
// Needs the types of windows.h.
#include <tlhelp32.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/host_path.h"
#endif

namespace glent::telemetry {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;
using buildflags::testing::ScopedEnvironment;

constexpr std::string_view kInstall = "C:\\Program Files\\Glent";
constexpr std::string_view kData = "C:\\ProgramData\\Glent";
constexpr std::string_view kStandInFiles[] = {"osqueryd.exe", "osqueryd.behaviour", "osqueryd.args",
                                              "osqueryd.pid", "osqueryd.runs"};

fs::path OwnFolder() {
#ifdef _WIN32
  wchar_t buffer[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  return fs::path(std::wstring(buffer, n)).parent_path();
#else
  return fs::read_symlink("/proc/self/exe").parent_path();
#endif
}

fs::path BesideMe(std::string_view program) {
#ifdef _WIN32
  return OwnFolder() / (std::string(program) + ".exe");
#else
  return OwnFolder() / std::string(program);
#endif
}

// The file system path of a path text, for std::filesystem.
fs::path Native(std::string_view path) {
#ifdef _WIN32
  return fs::path(std::string(path));
#else
  Result<std::string> host = platform::HostPath(path);
  EXPECT_TRUE(host.has_value()) << host.error().message();
  return fs::path(host.value_or(""));
#endif
}

std::string NewMarker() {
  std::random_device random;
  std::mt19937_64 bits(random());
  std::string marker = "m";
  marker += std::to_string(bits());
  return marker;
}

std::string Hostname(std::string_view region) {
  return regions::OsqueryURL(*regions::FromString(region));
}

// A logger that keeps its Log calls as "key=value" texts.
class RecordingLogger final : public helpers::Logger {
 public:
  void LogAt(std::span<const helpers::LogValue> keyvals, const std::source_location&) override {
    std::string line;
    for (std::size_t i = 0; i + 1 < keyvals.size(); i += 2) {
      line += keyvals[i].ToText() + "=" + keyvals[i + 1].ToText() + ";";
    }
    lines.push_back(line);
  }
  void ErrorAt(const helpers::LogValue&, std::span<const helpers::LogValue>,
               const std::source_location&) override {}
  void ErrorStringAt(std::string_view, std::span<const helpers::LogValue>,
                     const std::source_location&) override {}
  std::vector<std::string> lines;
};

// The threads of this process right now.
int ThreadCount() {
#ifdef _WIN32
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  int count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  }
  CloseHandle(snapshot);
  return count;
#else
  std::error_code ec;
  int count = 0;
  for (fs::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
    ++count;
  }
  return ec ? -1 : count;
#endif
}

// The thread count once the fixture's servers have started all their worker
// threads, which they do in the background after SetUp: two readings 100 ms
// apart agree (within 5 s). Without this a baseline taken early counts the
// late workers as the sends' threads.
int SettledThreadCount() {
  int count = ThreadCount();
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int again = ThreadCount();
    if (again == count) break;
    count = again;
  }
  return count;
}

// A loopback peer that accepts every connection and never writes a byte,
// like an agent API host that hangs. It counts the connections it holds.
class SilentPeer {
 public:
#ifdef _WIN32
  using Socket = SOCKET;
  static constexpr Socket kNone = INVALID_SOCKET;
  static void CloseSocket(Socket s) { closesocket(s); }
#else
  using Socket = int;
  static constexpr Socket kNone = -1;
  static void CloseSocket(Socket s) { ::close(s); }
#endif

  SilentPeer() {
#ifdef _WIN32
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return;
#endif
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener_ == kNone) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 64) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~SilentPeer() { Close(); }
  SilentPeer(const SilentPeer&) = delete;
  SilentPeer& operator=(const SilentPeer&) = delete;

  int port() const { return port_; }
  int connections() const { return connections_; }

  bool WaitForConnections(int n, std::chrono::milliseconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (connections_ < n) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  // Stops listening and drops every held connection: the blocked clients
  // fail, later ones are refused.
  void Close() {
    stop_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    if (listener_ != kNone) CloseSocket(std::exchange(listener_, kNone));
    for (Socket held : held_) CloseSocket(held);
    held_.clear();
  }

 private:
  void Accept() {
    while (!stop_) {
      fd_set ready;
      FD_ZERO(&ready);
      FD_SET(listener_, &ready);
      timeval timeout{0, 20000};
      if (select(static_cast<int>(listener_ + 1), &ready, nullptr, nullptr, &timeout) <= 0)
        continue;
      const Socket accepted = accept(listener_, nullptr, nullptr);
      if (accepted == kNone) continue;
      held_.push_back(accepted);  // only this thread touches it until Close joins
      ++connections_;
    }
  }

  Socket listener_ = kNone;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::vector<Socket> held_;
  std::thread acceptor_;
};

class TelemetryTest : public platform::testing::TestRootFixture {
 protected:
  void SetUp() override {
    TestRootFixture::SetUp();
    if (HasFatalFailure()) return;
    // On the host the folders lie in this case's own drive C:; under Wine
    // they are the prefix's real ones, left as they were found.
    for (std::string_view folder : {kInstall, kData}) {
      if (!fs::exists(Native(folder))) created_folders_.push_back(std::string(folder));
      ASSERT_TRUE(platform::MakeDirectories(folder));
    }
    for (std::string_view name : kStandInFiles) Remove(InInstall(name));
    Remove(Marker());
    Remove(Config());

    const helpers::http_test::ServerInfo& servers = helpers::http_test::Servers();
    ca_path_ = At("test-ca.pem");
    ASSERT_TRUE(platform::WriteFile(ca_path_, servers.ca_pem));
    ASSERT_TRUE(platform::WriteFile(InInstall("roots.pem"), servers.ca_pem));
    for (std::string_view region : {"", "eu", "aus"}) {
      redirects_.emplace_back(
          std::make_unique<helpers::testing::ScopedConnectTo>(Hostname(region), servers.good));
    }
    fs::copy_file(BesideMe("osqueryd-standin"), Native(InInstall("osqueryd.exe")),
                  fs::copy_options::overwrite_existing);
    uuid_ = "4C4C4544-" + NewMarker();
    Behave("exit 0\n[{\"uuid\":\"" + uuid_ + "\"}]");
    testing::ResetState();
  }

  void TearDown() override {
    // No send may outlive its case: it would touch the next case's marker.
    EXPECT_TRUE(testing::DrainSends(60s).has_value()) << "a send is still running";
    redirects_.clear();
    for (std::string_view name : kStandInFiles) Remove(InInstall(name));
    for (const std::string& path : {InInstall("roots.pem"), Marker(), Config()}) Remove(path);
    for (auto it = created_folders_.rbegin(); it != created_folders_.rend(); ++it) {
      std::error_code ignored;
      fs::remove(Native(*it), ignored);  // only when empty again
    }
    TestRootFixture::TearDown();
  }

  static std::string InInstall(std::string_view name) { return platform::JoinPath(kInstall, name); }
  static std::string Marker() { return platform::JoinPath(kData, "lastTelemetryAttempt"); }
  static std::string Config() { return platform::JoinPath(kData, "glent.conf"); }
  static void Remove(const std::string& path) { (void)platform::RemoveAll(path); }

  void Behave(std::string_view behaviour) {
    ASSERT_TRUE(platform::WriteFile(InInstall("osqueryd.behaviour"), behaviour));
  }
  bool StandInRan() {
    const bool ran = platform::Stat(InInstall("osqueryd.pid")).has_value();
    Remove(InInstall("osqueryd.pid"));
    return ran;
  }

  // A hanging stand-in may outlive the process that started it; end it.
  void KillStandIn() {
    const helpers::BoundedRead pid = helpers::BoundedReadFile(InInstall("osqueryd.pid"), 100);
    if (pid.error || pid.bytes.empty()) return;
#ifdef _WIN32
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                                 static_cast<DWORD>(std::stoul(pid.bytes)));
    if (process == nullptr) return;
    TerminateProcess(process, 9);
    WaitForSingleObject(process, 5000);
    CloseHandle(process);
#else
    ::kill(static_cast<pid_t>(std::stol(pid.bytes)), SIGKILL);
#endif
  }

  void SetMarkerTime(platform::FileTime time) {
    ASSERT_TRUE(platform::WriteFile(Marker(), ""));
    ASSERT_TRUE(platform::SetFileTimes(Marker(), time, time));
  }
  std::optional<platform::FileTime> MarkerTime() {
    Result<platform::FileTime> time = helpers::lastModifiedTime(Marker());
    if (!time) return std::nullopt;
    return *time;
  }

  // The requests the server received whose body holds `marker`.
  nlohmann::json Received(const std::string& marker) {
    auto client = helpers::MakeClient(ca_path_, true);
    if (!client) {
      ADD_FAILURE() << client.error().message();
      return nlohmann::json::array();
    }
    Result<helpers::Response> response =
        (*client)->Get(helpers::AgentApiUrl(regions::Region(), "/received", {{"marker", marker}}));
    if (!response || response->status != 200) {
      ADD_FAILURE() << (response ? response->body : response.error().message());
      return nlohmann::json::array();
    }
    return nlohmann::json::parse(response->body);
  }

  // The one request holding `marker`; fails the case when there is not
  // exactly one.
  nlohmann::json ReceivedOnce(const std::string& marker) {
    nlohmann::json found = Received(marker);
    EXPECT_EQ(found.size(), 1u) << found.dump();
    return found.size() == 1 ? found[0] : nlohmann::json::object();
  }

  static std::string Header(const nlohmann::json& request, std::string_view name) {
    for (const auto& [key, values] : request["headers"].items()) {
      if (key.size() == name.size() &&
          std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) ==
                   std::tolower(static_cast<unsigned char>(b));
          })) {
        return values.size() == 1 ? values[0].get<std::string>() : values.dump();
      }
    }
    return "";
  }

  // A message that only `marker` identifies.
  static Message Tagged(const std::string& marker, bool bypass = false) {
    return Message{nullptr, "info", "message " + marker, std::nullopt, bypass};
  }

  std::string ca_path_;
  std::string uuid_;

 private:
  std::vector<std::string> created_folders_;
  std::vector<std::unique_ptr<helpers::testing::ScopedConnectTo>> redirects_;
};

TEST_F(TelemetryTest, BodyCarriesCallerFieldsUnderThePackagesMembers) {
  ScopedEnvironment prod("prod");
  const std::string marker = NewMarker();
  Fields fields = {
      {"marker", marker},
      {"err", "a<b> & c"},                  // the caller's own, unchanged but escaped
      {"message", "the caller's message"},  // replaced
      {"os", "plan9"},                      // replaced
      {"hardware_uuid", "forged"},          // replaced
      {"Zebra", "upper case sorts first"},
      {"bad", "\xff\xfe ok \xc3"},  // not UTF-8
      {"text", "tab\there \"quoted\" \xc3\xa9"},
  };
  ASSERT_TRUE(
      blockingSendMessage(Message{nullptr, "warning", "<b>hello</b> & bye", fields, false}));

  const nlohmann::json request = ReceivedOnce(marker);
  EXPECT_EQ(request["method"], "POST");
  EXPECT_EQ(request["target"], "/betatelemetry");
  EXPECT_EQ(Header(request, "Host"), Hostname(""));
  EXPECT_EQ(Header(request, "Content-Type"), "application/json");
  const std::string replacement = "\xef\xbf\xbd";
  const std::string want =
      R"({"data":{"Zebra":"upper case sorts first","arch":"amd64","bad":")" + replacement +
      replacement + " ok " + replacement +
      R"(","environment":"prod","err":"a\u003cb\u003e \u0026 c","hardware_uuid":")" + uuid_ +
      R"(","marker":")" + marker +
      R"(","message":"\u003cb\u003ehello\u003c/b\u003e \u0026 bye","os":"windows",)"
      R"("service":"glent-agent","severity":"warning","text":"tab\there \"quoted\" )"
      "\xc3\xa9"
      R"(","version":")" +
      std::string(buildflags::Version()) + R"("}})";
  EXPECT_EQ(request["body"], want);

  // Bypassing the limit: no fields at all, and the marker is left alone.
  const auto before = MarkerTime();
  ASSERT_TRUE(before.has_value());
  const std::string second = NewMarker();
  ASSERT_TRUE(blockingSendMessage(Tagged(second, /*bypass=*/true)));
  EXPECT_EQ(ReceivedOnce(second)["body"],
            R"({"data":{"arch":"amd64","environment":"prod","hardware_uuid":")" + uuid_ +
                R"(","message":"message )" + second +
                R"(","os":"windows","service":"glent-agent","severity":"info","version":")" +
                std::string(buildflags::Version()) + R"("}})");
  EXPECT_EQ(MarkerTime(), before);
}

TEST_F(TelemetryTest, EnvironmentMemberFollowsTheBuild) {
  ScopedEnvironment dev("dev");
  const std::string marker = NewMarker();
  ASSERT_TRUE(blockingSendMessage(Tagged(marker)));
  const nlohmann::json body =
      nlohmann::json::parse(ReceivedOnce(marker)["body"].get<std::string>());
  EXPECT_EQ(body["data"]["environment"], "dev");
}

TEST_F(TelemetryTest, UuidIsLookedUpUntilOneIsFoundThenKept) {
  ScopedEnvironment dev("dev");  // no hourly limit
  auto sent_uuid = [&](const std::string& marker) {
    EXPECT_TRUE(blockingSendMessage(Tagged(marker)));
    const nlohmann::json body =
        nlohmann::json::parse(ReceivedOnce(marker)["body"].get<std::string>());
    return body["data"]["hardware_uuid"].get<std::string>();
  };

  Behave("exit 0\n[]");  // the daemon finds no row
  EXPECT_EQ(sent_uuid(NewMarker()), "UNKNOWN");
  EXPECT_TRUE(StandInRan());
  EXPECT_EQ(sent_uuid(NewMarker()), "UNKNOWN");
  EXPECT_TRUE(StandInRan()) << "an empty cache must be filled again";

  Behave("exit 0\n[{\"uuid\":\"first\"}]");
  EXPECT_EQ(sent_uuid(NewMarker()), "first");
  EXPECT_TRUE(StandInRan());
  Behave("exit 0\n[{\"uuid\":\"second\"}]");
  EXPECT_EQ(sent_uuid(NewMarker()), "first");
  EXPECT_FALSE(StandInRan()) << "a found UUID is kept for the life of the process";
}

TEST_F(TelemetryTest, HourlyLimitInProd) {
  ScopedEnvironment prod("prod");
  const platform::FileTime now = std::chrono::floor<std::chrono::seconds>(Clock::now());
  testing::ScopedNow fixed(now);
  struct Case {
    const char* name;
    std::optional<Clock::duration> age;  // of the marker; none: no marker
    bool sent;
  };
  const Case cases[] = {
      {"no marker", std::nullopt, true},
      {"touched just now", 0s, false},
      {"exactly one hour ago", 1h, false},
      {"one hour and one second ago", 1h + 1s, true},
      {"a day ago", 24h, true},
      {"ten minutes in the future", -10min, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Remove(Marker());
    if (c.age) SetMarkerTime(now - *c.age);
    const std::string marker = NewMarker();
    const auto before = std::chrono::floor<std::chrono::seconds>(Clock::now());

    Status sent = blockingSendMessage(Tagged(marker));

    EXPECT_EQ(Received(marker).size(), c.sent ? 1u : 0u);
    if (c.sent) {
      EXPECT_TRUE(sent.has_value()) << sent.error().message();
      ASSERT_TRUE(MarkerTime().has_value());
      EXPECT_GE(*MarkerTime(), before) << "the marker is touched";
    } else {
      ASSERT_FALSE(sent.has_value());
      EXPECT_EQ(sent.error().message(), "attempted to send too many messages in an hour");
      EXPECT_EQ(MarkerTime(), now - *c.age) << "a refused send leaves the marker";
    }
  }
}

// A marker in the future holds the limit until an hour after its time.
TEST_F(TelemetryTest, FutureMarkerHoldsUntilAnHourAfterIt) {
  ScopedEnvironment prod("prod");
  const platform::FileTime future = std::chrono::floor<std::chrono::seconds>(Clock::now()) + 10min;
  for (const auto& [now, sent] : {std::pair{future - 10min, false}, std::pair{future + 1h, false},
                                  std::pair{future + 1h + 1s, true}}) {
    SetMarkerTime(future);
    testing::ScopedNow fixed(now);
    const std::string marker = NewMarker();
    EXPECT_EQ(blockingSendMessage(Tagged(marker)).has_value(), sent);
    EXPECT_EQ(Received(marker).size(), sent ? 1u : 0u);
  }
}

TEST_F(TelemetryTest, OutsideProdEverySendGoesOutAndTouchesTheMarker) {
  for (const char* environment : {"dev", "", "Prod", "staging"}) {
    SCOPED_TRACE(environment);
    ScopedEnvironment scoped(environment);
    for (int i = 0; i < 2; ++i) {
      const platform::FileTime recent = Clock::now() - 1s;
      SetMarkerTime(recent);
      const std::string marker = NewMarker();
      ASSERT_TRUE(blockingSendMessage(Tagged(marker)));
      EXPECT_EQ(Received(marker).size(), 1u);
      ASSERT_TRUE(MarkerTime().has_value());
      EXPECT_GT(*MarkerTime(), recent);
    }
  }
}

TEST_F(TelemetryTest, MissingCaBundleStillUsesUpTheHour) {
  ScopedEnvironment prod("prod");
  Remove(InInstall("roots.pem"));
  const std::string marker = NewMarker();

  Status first = blockingSendMessage(Tagged(marker));
  ASSERT_FALSE(first.has_value());
  EXPECT_TRUE(first.error().Is(ErrorKind::kNotFound)) << first.error().message();
  EXPECT_TRUE(MarkerTime().has_value());

  ASSERT_TRUE(platform::WriteFile(InInstall("roots.pem"), helpers::http_test::Servers().ca_pem));
  Status second = blockingSendMessage(Tagged(marker));
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message(), "attempted to send too many messages in an hour");
  EXPECT_EQ(Received(marker).size(), 0u);
}

TEST_F(TelemetryTest, MarkerThatCannotBeTouchedFailsTheSend) {
  ScopedEnvironment dev("dev");
  ASSERT_TRUE(platform::MakeDirectories(Marker()));  // a folder where the file belongs
  const std::string marker = NewMarker();
  Status sent = blockingSendMessage(Tagged(marker));
  ASSERT_FALSE(sent.has_value());
  EXPECT_NE(sent.error().message(), "attempted to send too many messages in an hour");
  EXPECT_EQ(Received(marker).size(), 0u);
}

TEST_F(TelemetryTest, ConfiguredRegionChoosesTheHostOncePerProcess) {
  ScopedEnvironment dev("dev");
  struct Case {
    const char* config;  // nullptr: no file
    const char* region;  // whose host receives the message
  };
  const Case cases[] = {
      {nullptr, ""},
      {R"({"REGION":"us"})", "us"},
      {R"({"REGION":"eu"})", "eu"},
      {R"({"AGENT_KEY":"k","REGION":"aus"})", "aus"},
      {R"({"REGION":"mars"})", ""},  // invalid: the region stays empty
      {R"({"REGION":"eu")", ""},     // malformed before any field was set
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config ? c.config : "no file");
    testing::ResetState();
    Remove(Config());
    if (c.config) {
      ASSERT_TRUE(platform::WriteFile(Config(), c.config));
    }
    const std::string marker = NewMarker();
    ASSERT_TRUE(blockingSendMessage(Tagged(marker)));
    EXPECT_EQ(Header(ReceivedOnce(marker), "Host"), Hostname(c.region));
  }

  // Read once: a later change of the file does not move the messages.
  testing::ResetState();
  ASSERT_TRUE(platform::WriteFile(Config(), R"({"REGION":"eu"})"));
  ASSERT_TRUE(blockingSendMessage(Tagged(NewMarker())));
  ASSERT_TRUE(platform::WriteFile(Config(), R"({"REGION":"aus"})"));
  const std::string marker = NewMarker();
  ASSERT_TRUE(blockingSendMessage(Tagged(marker)));
  EXPECT_EQ(Header(ReceivedOnce(marker), "Host"), Hostname("eu"));
}

TEST_F(TelemetryTest, InfoLogsAndSendsInTheBackground) {
  ScopedEnvironment prod("prod");
  auto logger = std::make_shared<RecordingLogger>();
  const std::string marker = NewMarker();
  Info(logger, "info " + marker, {{"detail", "d"}});
  logger.reset();  // the send keeps what it needs

  auto outcomes = testing::DrainSends(60s);
  ASSERT_TRUE(outcomes.has_value());
  ASSERT_EQ(outcomes->size(), 1u);
  EXPECT_FALSE(outcomes->front().has_value()) << outcomes->front()->message();
  const nlohmann::json body =
      nlohmann::json::parse(ReceivedOnce(marker)["body"].get<std::string>());
  EXPECT_EQ(body["data"]["severity"], "info");
  EXPECT_EQ(body["data"]["message"], "info " + marker);
  EXPECT_EQ(body["data"]["detail"], "d");
}

TEST_F(TelemetryTest, InfoLogsThroughTheGivenLogger) {
  ScopedEnvironment prod("prod");
  auto logger = std::make_shared<RecordingLogger>();
  Info(logger, "hello", {});
  ASSERT_TRUE(testing::DrainSends(60s).has_value());
  // The caller's line first, then the configuration reader's, from the send.
  ASSERT_GE(logger->lines.size(), 2u);
  EXPECT_EQ(logger->lines[0], "msg=hello;");
  EXPECT_EQ(logger->lines[1], "msg=Reading config file;");
}

TEST_F(TelemetryTest, SoftCmdCheckExecPassesAnAllowedProgram) {
  ScopedEnvironment prod("prod");
  const std::string name = InInstall("osqueryd");
  Behave("exit 0\nallowed output");
  SoftCommand soft = SoftCmdCheckExec(name, {"-S"});
  EXPECT_FALSE(soft.error.has_value()) << soft.error->message();
  EXPECT_EQ(soft.command.program(), name);
  EXPECT_EQ(soft.command.args(), std::vector<std::string>{"-S"});
  EXPECT_EQ(soft.command.Output(), "allowed output");

  auto outcomes = testing::DrainSends(60s);
  ASSERT_TRUE(outcomes.has_value());
  EXPECT_TRUE(outcomes->empty()) << "an allowed program sends nothing";
  EXPECT_FALSE(MarkerTime().has_value());
}

TEST_F(TelemetryTest, SoftCmdCheckExecReportsARefusedProgramAndStillRunsIt) {
  ScopedEnvironment prod("prod");
  // Outside the install and system folders, named so that its path tags the
  // report.
  const std::string marker = NewMarker();
  const std::string folder = At("elsewhere-" + marker);
  ASSERT_TRUE(platform::MakeDirectories(folder));
  fs::copy_file(BesideMe("osqueryd-standin"), Native(platform::JoinPath(folder, "prog.exe")));
  ASSERT_TRUE(platform::WriteFile(platform::JoinPath(folder, "osqueryd.behaviour"),
                                  "exit 0\nrefused but run"));
  const std::string name = platform::JoinPath(folder, "prog");
  const std::string refusal = "path to executable not allowed: " + name;

  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    SoftCommand soft = SoftCmdCheckExec(name, {"x"});
    ASSERT_TRUE(soft.error.has_value());
    EXPECT_EQ(soft.error->message(), refusal);
    EXPECT_EQ(soft.command.args(), std::vector<std::string>{"x"});
    EXPECT_EQ(soft.command.Output(), "refused but run");

    auto outcomes = testing::DrainSends(60s);
    ASSERT_TRUE(outcomes.has_value());
    ASSERT_EQ(outcomes->size(), 1u);
    if (attempt == 0) {
      EXPECT_FALSE(outcomes->front().has_value()) << outcomes->front()->message();
    } else {
      ASSERT_TRUE(outcomes->front().has_value());
      EXPECT_EQ(outcomes->front()->message(), "attempted to send too many messages in an hour");
    }
  }

  // One report within the hour, with the guard's error and nothing else of
  // the caller's.
  const nlohmann::json body =
      nlohmann::json::parse(ReceivedOnce(marker)["body"].get<std::string>());
  EXPECT_EQ(body["data"]["message"], "cmd check failed");
  EXPECT_EQ(body["data"]["severity"], "info");
  EXPECT_EQ(body["data"]["err"], refusal);
  EXPECT_EQ(body["data"].size(), 9u);
}

// Two sends that both need the hardware UUID before any is cached: the
// second waits for the first one's lookup instead of starting the daemon
// again, and both carry its answer.
TEST_F(TelemetryTest, ConcurrentSendsBeforeTheUuidIsCachedRunTheDaemonOnce) {
  ScopedEnvironment dev("dev");  // no hourly limit
  Behave("exit 0 after 500\n[{\"uuid\":\"" + uuid_ + "\"}]");
  const std::string first = NewMarker();
  const std::string second = NewMarker();
  Status other;
  std::thread concurrent([&] { other = blockingSendMessage(Tagged(first)); });
  Status own = blockingSendMessage(Tagged(second));
  concurrent.join();
  ASSERT_TRUE(own.has_value()) << own.error().message();
  ASSERT_TRUE(other.has_value()) << other.error().message();

  for (const std::string& marker : {first, second}) {
    const nlohmann::json body =
        nlohmann::json::parse(ReceivedOnce(marker)["body"].get<std::string>());
    EXPECT_EQ(body["data"]["hardware_uuid"], uuid_);
  }
  const helpers::BoundedRead runs = helpers::BoundedReadFile(InInstall("osqueryd.runs"), 4096);
  ASSERT_FALSE(runs.error.has_value()) << runs.error->message();
  EXPECT_EQ(std::count(runs.bytes.begin(), runs.bytes.end(), '\n'), 1) << runs.bytes;
}

// A flood of messages against an agent API host that accepts and never
// answers: each sender holds one connection, a queue's worth of messages
// waits, the rest are dropped at once, and the process gains no thread per
// message. Closing the peer then lets every send end.
TEST_F(TelemetryTest, FloodAgainstASilentPeerStaysBounded) {
  ScopedEnvironment dev("dev");  // no hourly limit: every message is a send
  SilentPeer peer;
  ASSERT_NE(peer.port(), 0);
  helpers::testing::ScopedConnectTo silent(Hostname(""), peer.port());
  const int threads_before = SettledThreadCount();
  ASSERT_GT(threads_before, 0);

  constexpr int kFlood = 200;
  for (int i = 0; i < kFlood; ++i) Info(nullptr, "flood", {{"i", std::to_string(i)}});
  ASSERT_TRUE(peer.WaitForConnections(kSenders, 60s)) << peer.connections();
  const int threads_during = ThreadCount();
  std::this_thread::sleep_for(300ms);  // room for a connection too many to show
  EXPECT_EQ(peer.connections(), kSenders);
  // A sender may have one helper thread of the HTTP or process layer beside it.
  EXPECT_LE(threads_during - threads_before, 2 * kSenders)
      << threads_before << " threads before, " << threads_during << " during";

  peer.Close();
  auto outcomes = testing::DrainSends(60s);
  ASSERT_TRUE(outcomes.has_value());
  ASSERT_EQ(outcomes->size(), static_cast<std::size_t>(kFlood));
  const auto dropped = std::count_if(outcomes->begin(), outcomes->end(), [](const auto& outcome) {
    return outcome && outcome->message() == kQueueFull;
  });
  const auto delivered = std::count_if(outcomes->begin(), outcomes->end(),
                                       [](const auto& outcome) { return !outcome.has_value(); });
  EXPECT_GE(dropped, kFlood - static_cast<int>(kQueueCapacity) - kSenders);
  EXPECT_LE(dropped, kFlood - static_cast<int>(kQueueCapacity));
  EXPECT_EQ(delivered, 0);
}

// While the senders are held up and the queue is full, a message is dropped
// as it arrives, before the marker is looked at: the caller pays for a lock,
// not for a file-system call.
TEST_F(TelemetryTest, FullQueueDropsAMessageBeforeTheLimitIsTested) {
  SilentPeer peer;
  ASSERT_NE(peer.port(), 0);
  helpers::testing::ScopedConnectTo silent(Hostname(""), peer.port());
  {
    // No hourly limit while the senders take the first messages and hang
    // on the peer, and the rest fill the queue.
    ScopedEnvironment dev("dev");
    for (int i = 0; i < kSenders; ++i) Info(nullptr, "held", {});
    ASSERT_TRUE(peer.WaitForConnections(kSenders, 60s)) << peer.connections();
    for (std::size_t i = 0; i < kQueueCapacity; ++i) Info(nullptr, "waits", {});
  }
  // The limit would now refuse a message; the full queue drops it first.
  ScopedEnvironment prod("prod");
  SetMarkerTime(Clock::now());
  Info(nullptr, "one too many", {});

  peer.Close();
  auto outcomes = testing::DrainSends(60s);
  ASSERT_TRUE(outcomes.has_value());
  ASSERT_EQ(outcomes->size(), static_cast<std::size_t>(kSenders) + kQueueCapacity + 1);
  // Sends record their outcome when they end, after the peer closed; the
  // dropped message's comes first.
  ASSERT_TRUE(outcomes->front().has_value());
  EXPECT_EQ(outcomes->front()->message(), kQueueFull);
}

// A program that returns from main while its send blocks must end at once
// and cleanly. A process that waited for the send would take at least the
// osqueryd deadline (10 s) or the connect limit (30 s).
TEST_F(TelemetryTest, ProcessExitsWhileASendBlocks) {
  struct Case {
    const char* mode;
    const char* behaviour;
  };
  const Case cases[] = {
      {"at-once", "exit 0\n[{\"uuid\":\"u\"}]"},
      {"hang-osqueryd", "hang\n"},
      {"silent-server", "exit 0\n[{\"uuid\":\"u\"}]"},
  };
  const std::string child = BesideMe("telemetry_exit_child").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Behave(c.behaviour);
    Remove(InInstall("osqueryd.pid"));

    platform::Command command(Context::WithTimeout(Context::Background(), 60s), child, {c.mode});
    command.SetStderr(platform::StdStream::kPipe);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(command.Start());
    std::string errors;
    char buffer[4096];
    for (;;) {
      Result<std::size_t> n = command.ReadStderr(buffer);
      if (!n || *n == 0) break;
      errors.append(buffer, *n);
    }
    Status ended = command.Wait();
    const auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_TRUE(ended.has_value()) << ended.error().message() << "\n" << errors;
    EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
    EXPECT_LT(elapsed, 10s);

    KillStandIn();
  }
}

}  // namespace
}  // namespace glent::telemetry
