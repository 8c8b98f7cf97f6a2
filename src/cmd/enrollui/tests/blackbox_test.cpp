// The built enrollui program, run as the installer runs it, in a private
// drive C: (the prefix's real folders under Wine) with a stand-in browser
// that records its arguments and fails to start.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <list>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "internal/helpers/filesystem.h"
#include "internal/helpers/paths.h"
#include "internal/regions/endpoints.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/tests/test_root.h"

#if defined(_WIN32)
#include <windows.h>

#include "cmd/enrollui/session_end.h"
#else
#include <signal.h>
#include <sys/stat.h>

#include "platform/tests/host_processes.h"
#endif

#ifndef GLENT_ENROLLUI_BIN_DIR
#error "GLENT_ENROLLUI_BIN_DIR names the folder of the built programs"
#endif

namespace glent::enrollui {
namespace {

using platform::testing::ScopedEnv;
using std::chrono::steady_clock;

#if defined(_WIN32)
constexpr std::string_view kExe = ".exe";
#else
constexpr std::string_view kExe = "";
#endif

std::string Program(std::string_view name) {
  return std::string(GLENT_ENROLLUI_BIN_DIR) + "/" + std::string(name) + std::string(kExe);
}

struct Outcome {
  int status = -1;    // the exit status; -1 when it did not end by itself
  std::string ended;  // how it ended when not with a status ("signal: interrupt")
  std::string out;
  std::string err;
  steady_clock::duration took{};
};

// Runs enrollui with `args`, collecting both output streams; killed after
// `limit`.
Outcome RunEnrollui(std::vector<std::string> args,
                    steady_clock::duration limit = std::chrono::seconds(30),
                    const std::function<void(platform::Command&)>& meanwhile = nullptr) {
  Outcome run;
  platform::Command cmd(Context::WithTimeout(Context::Background(), limit), Program("enrollui"),
                        std::move(args));
  cmd.SetStdout(platform::StdStream::kPipe);
  cmd.SetStderr(platform::StdStream::kPipe);
  const auto start = steady_clock::now();
  if (Status started = cmd.Start(); !started) {
    ADD_FAILURE() << started.error().message();
    return run;
  }
  auto drain = [&cmd](bool out, std::string& into) {
    char buffer[4096];
    for (;;) {
      Result<std::size_t> n = out ? cmd.ReadStdout(buffer) : cmd.ReadStderr(buffer);
      if (!n || *n == 0) return;
      into.append(buffer, *n);
    }
  };
  std::thread out_reader(drain, true, std::ref(run.out));
  std::thread err_reader(drain, false, std::ref(run.err));
  if (meanwhile) meanwhile(cmd);
  const Status waited = cmd.Wait();
  run.took = steady_clock::now() - start;
  out_reader.join();
  err_reader.join();
  if (waited) {
    run.status = 0;
  } else if (waited.error().kind() == ErrorKind::kExitStatus &&
             waited.error().message().starts_with("exit status ")) {
    const long long code =
        std::stoll(waited.error().message().substr(std::string("exit status ").size()));
    // A Windows status such as 0xC000013A is a way of ending, not a status
    // a program returns.
    if (code <= 255) {
      run.status = static_cast<int>(code);
    } else {
      run.ended = waited.error().message();
    }
  } else if (waited.error().message().starts_with("signal: ")) {
    run.ended = waited.error().message();
  } else {
    ADD_FAILURE() << "enrollui did not end by itself: " << waited.error().message();
  }
  return run;
}

std::string Unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    out.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

const std::string kUsageLines = "Usage:\n  enrollui --skip=<skip_string>\n";

#if defined(_WIN32)
// Under Wine the first program that touches the desktop starts Wine's
// desktop process, which inherits that program's standard error. Were that
// enrollui (it makes a hidden window), the desktop process would hold the
// test's pipe open after enrollui ends, and the test would wait for it for
// good. So this test starts the desktop first, with standard error pointed
// at NUL. On Windows the desktop is there already and this does nothing.
void StartTheDesktopQuietly() {
  static const bool started = [] {
    const HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (nul != INVALID_HANDLE_VALUE) {
      (void)SetStdHandle(STD_OUTPUT_HANDLE, nul);
      (void)SetStdHandle(STD_ERROR_HANDLE, nul);
    }
    (void)GetDesktopWindow();
    (void)SetStdHandle(STD_OUTPUT_HANDLE, out);
    (void)SetStdHandle(STD_ERROR_HANDLE, err);
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    return true;
  }();
  (void)started;
}
#endif

class EnrolluiProgramTest : public platform::testing::TestRootFixture {
 protected:
  void SetUp() override {
#if defined(_WIN32)
    StartTheDesktopQuietly();
#endif
    TestRootFixture::SetUp();
    ASSERT_TRUE(platform::MakeDirectories(std::string(helpers::kDataFolder)).has_value());
    (void)platform::RemoveAll(uuid_path_);
    record_ = At("browser-args.txt");
    // A temporary folder of its own, to see that no browser profile stays.
    temp_ = At("tmp");
    ASSERT_TRUE(platform::MakeDirectories(temp_).has_value());
#if defined(_WIN32)
    env_.emplace_back("TMP", temp_);
    env_.emplace_back("TEMP", temp_);
#else
    env_.emplace_back("TMPDIR", folder() + "/tmp");
#endif
    env_.emplace_back("ENROLLUICHROME", Program("enrollui_browser_standin"));
    env_.emplace_back("ENROLLUI_STANDIN_RECORD", record_);
  }
  void TearDown() override {
    (void)platform::RemoveAll(uuid_path_);
    // Newest first, so a variable set twice gets its first value back.
    while (!env_.empty()) env_.pop_back();
    TestRootFixture::TearDown();
  }

  void WriteUuid(std::string_view bytes) {
    Status written = platform::WriteFile(uuid_path_, bytes);
    ASSERT_TRUE(written.has_value()) << written.error().message();
  }

  // The arguments the stand-in browser was started with; nullopt when it
  // never ran.
  std::optional<std::vector<std::string>> BrowserArgs() const {
    helpers::BoundedRead read = helpers::BoundedReadFile(record_, 1 << 20);
    if (read.error) return std::nullopt;
    std::vector<std::string> args;
    for (const std::string& line : Lines(read.bytes)) args.push_back(Unhex(line));
    return args;
  }

  std::vector<std::string> TempEntries() const {
    std::vector<std::string> names;
    if (auto entries = platform::ListDirectory(temp_)) {
      for (const auto& e : *entries) names.push_back(e.name);
    }
    return names;
  }

  const std::string uuid_path_ = platform::JoinPath(helpers::kDataFolder, helpers::kUuidFileName);
  std::string record_;
  std::string temp_;
  std::list<ScopedEnv> env_;
};

struct CommandLineCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
};

void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << c.name; }

class CommandLineTest : public EnrolluiProgramTest,
                        public ::testing::WithParamInterface<CommandLineCase> {};

TEST_P(CommandLineTest, EndsThereWithTheUsersOutput) {
  const CommandLineCase& c = GetParam();
  WriteUuid("uuid");
  const Outcome run = RunEnrollui(c.args);
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, c.err);
  EXPECT_EQ(BrowserArgs(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTest,
    ::testing::Values(
        CommandLineCase{"NoArguments", {}, 1, "", kUsageLines},
        CommandLineCase{"Version", {"--version"}, 0, "2.13.1\n", ""},
        CommandLineCase{"Help",
                        {"--skip=x", "-h"},
                        0,
                        "enrollui [command]\nenrollui is an executable to kick off the agent "
                        "registration flow by opening the browser.\n\n" +
                            kUsageLines,
                        ""},
        CommandLineCase{
            "SkipWithoutValue", {"--skip"}, 1, "", "--skip requires argument\n" + kUsageLines},
        CommandLineCase{"SkipTwice", {"--skip=", "--skip=x"}, 1, "", kUsageLines},
        CommandLineCase{"UnknownOption", {"--skip=", "--verbose"}, 1, "", kUsageLines},
        CommandLineCase{"AmbiguousAbbreviation",
                        {"--skx", "--sk=x"},
                        1,
                        "",
                        "--sk is not a unique prefix: --skip, --skx?\n" + kUsageLines},
        CommandLineCase{"SkipAbbreviated", {"--sk", "x"}, 0, "", ""},
        CommandLineCase{"SkipNonEmpty", {"--skip=x"}, 0, "", ""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

#if !defined(_WIN32)
// A non-empty --skip touches nothing: a UUID file that is a pipe without a
// writer would hold any reader forever.
TEST_F(EnrolluiProgramTest, ANonEmptySkipReadsNoFile) {
  ASSERT_EQ(::mkfifo((folder() + "/ProgramData/Glent/uuid.txt").c_str(), 0600), 0);
  const Outcome run = RunEnrollui({"--skip=1"}, std::chrono::seconds(10));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out + run.err, "");
  EXPECT_EQ(BrowserArgs(), std::nullopt);
}
#endif

// The browser gets the registration address with the file's bytes as they
// are, line feed included; its failure to start is the one log line.
TEST_F(EnrolluiProgramTest, TheUuidReachesTheBrowserUnchanged) {
  WriteUuid("6F9619FF-8B86-D011-B42D-00C04FC964FF\n");
  const Outcome run = RunEnrollui({"--skip="});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  const auto args = BrowserArgs();
  ASSERT_TRUE(args.has_value());
  const std::string app = "--app=" + regions::GlentURL() +
                          "/agent/register?uuid=6F9619FF-8B86-D011-B42D-00C04FC964FF\n";
  EXPECT_EQ(std::count(args->begin(), args->end(), app), 1) << "no " << app;
  EXPECT_EQ(std::count(args->begin(), args->end(), "--window-size=800,600"), 1);
  const std::vector<std::string> lines = Lines(run.err);
  ASSERT_EQ(lines.size(), 1u) << run.err;
  EXPECT_NE(lines[0].find(R"("msg":"enrollui unavailable")"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(R"("proc":"enrollui")"), std::string::npos) << lines[0];
  EXPECT_EQ(TempEntries(), std::vector<std::string>{});
}

TEST_F(EnrolluiProgramTest, AUuidFileWrittenLateIsWaitedFor) {
  const Outcome run =
      RunEnrollui({"--skip="}, std::chrono::seconds(30), [this](platform::Command&) {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        WriteUuid("late");
      });
  EXPECT_EQ(run.status, 0);
  EXPECT_GE(run.took, std::chrono::seconds(3));
  const auto args = BrowserArgs();
  ASSERT_TRUE(args.has_value()) << run.err;
  EXPECT_EQ(std::count(args->begin(), args->end(),
                       "--app=" + regions::GlentURL() + "/agent/register?uuid=late"),
            1);
}

TEST_F(EnrolluiProgramTest, NoBrowserIsLoggedWithTheDriversError) {
  WriteUuid("uuid");
  env_.emplace_back("ENROLLUICHROME", std::nullopt);
  const Outcome run = RunEnrollui({"--skip="});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  const std::vector<std::string> lines = Lines(run.err);
  ASSERT_EQ(lines.size(), 1u) << run.err;
  EXPECT_NE(lines[0].find(R"("error":"exec: no command")"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(R"("msg":"enrollui unavailable")"), std::string::npos) << lines[0];
  EXPECT_EQ(TempEntries(), std::vector<std::string>{});
}

// The process ids that the browser stand-in writes once the driver's
// start-up is done (its own and its helper's), read from `path` for at most
// `limit`.
std::optional<std::pair<long, long>> StandinPids(const std::string& path,
                                                 steady_clock::duration limit) {
  const auto end = steady_clock::now() + limit;
  while (steady_clock::now() < end) {
    std::ifstream in(path, std::ios::binary);
    long standin = 0;
    long helper = 0;
    if (in >> standin >> helper && standin > 0 && helper > 0) return std::pair(standin, helper);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

// Ends the process `pid` alone, as a TASKKILL without /T or a SIGKILL does:
// nothing of it runs to clean up, and its children are not reached.
bool KillOutright(long pid) {
#if defined(_WIN32)
  HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return false;
  const bool ended = TerminateProcess(h, 9) != 0;
  CloseHandle(h);
  return ended;
#else
  return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
#endif
}

// Whether the process `pid` has ended within `limit` (a zombie counts as
// ended: its parent is gone, and who reaps it is not ours to say).
bool EndsWithin(long pid, steady_clock::duration limit) {
#if defined(_WIN32)
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return true;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
  const bool ended = WaitForSingleObject(h, static_cast<DWORD>(ms)) == WAIT_OBJECT_0;
  CloseHandle(h);
  return ended;
#else
  const auto end = steady_clock::now() + limit;
  do {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return true;
    const std::size_t close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (steady_clock::now() < end);
  return false;
#endif
}

#if defined(_WIN32)
// After an interrupt: the temporary folder (`temp_entries`) holds no
// profile, and the browser stand-in and its helper (`pids`, as StandinPids
// read them) end within 5 s; what still runs is ended, so that no test
// leaves a process behind.
void ExpectProfileAndBrowserGone(const std::vector<std::string>& temp_entries,
                                 const std::optional<std::pair<long, long>>& pids) {
  EXPECT_EQ(temp_entries, std::vector<std::string>{}) << "the profile stayed";
  if (!pids) return;
  for (const long pid : {pids->first, pids->second}) {
    const bool gone = EndsWithin(pid, std::chrono::seconds(5));
    EXPECT_TRUE(gone) << "process " << pid << " of the browser still runs";
    if (!gone) (void)KillOutright(pid);
  }
}
#endif

// enrollui ended outright, with no chance to clean up: the browser and the
// helper it started end with it all the same, as a browser must never
// outlive it. (Its profile stays: nothing is left to remove it.)
TEST_F(EnrolluiProgramTest, AKilledEnrolluiTakesItsBrowserAlong) {
#if defined(_WIN32)
  const std::string ready = At("browser-ready");
#else
  const std::string ready = folder() + "/browser-ready";  // the stand-in's host path
#endif
  env_.emplace_back("ENROLLUICHROME", Program("browser-standin"));
  env_.emplace_back("BROWSER_STANDIN_MODE", "stay");
  env_.emplace_back("BROWSER_STANDIN_READY", ready);
  WriteUuid("uuid");
  std::optional<std::pair<long, long>> pids;
  const Outcome run =
      RunEnrollui({"--skip="}, std::chrono::seconds(20), [&](platform::Command& cmd) {
        pids = StandinPids(ready, std::chrono::seconds(10));
        ASSERT_TRUE(pids) << "the browser's start-up never ended";
        ASSERT_TRUE(KillOutright(*cmd.Pid()));
      });
  ASSERT_TRUE(pids);
  const bool browser_ended = EndsWithin(pids->first, std::chrono::seconds(5));
  const bool helper_ended = EndsWithin(pids->second, std::chrono::seconds(5));
  EXPECT_TRUE(browser_ended) << "the browser outlived enrollui";
  EXPECT_TRUE(helper_ended) << "the browser's helper outlived enrollui";
  if (!browser_ended) (void)KillOutright(pids->first);
  if (!helper_ended) (void)KillOutright(pids->second);
  (void)EndsWithin(pids->second, std::chrono::seconds(5));
  (void)platform::RemoveAll(temp_);
}

#if defined(_WIN32)
// Ctrl+C in the console that enrollui shares with this test, while the
// stand-in browser's window is up: the browser ends, the profile goes, and
// enrollui ends as a program that Ctrl+C ends does. Ctrl+Break, a closed
// console window, a logoff and a shutdown reach the same handler with other
// event codes; Wine generates none of them here (Ctrl+Break fails in
// GenerateConsoleCtrlEvent), so only real Windows shows those.
TEST_F(EnrolluiProgramTest, CtrlCEndsTheBrowserAndRemovesItsProfile) {
  // A console of this test's own (one started without a terminal has none
  // that events reach), which enrollui is started in; and this test stays
  // when the event reaches it too.
  (void)FreeConsole();
  ASSERT_TRUE(AllocConsole()) << GetLastError();
  struct FreeOnExit {
    ~FreeOnExit() { (void)FreeConsole(); }
  } free_on_exit;
  ASSERT_TRUE(
      SetConsoleCtrlHandler([](DWORD event) -> BOOL { return event == CTRL_C_EVENT; }, TRUE));
  const std::string ready = At("browser-ready");
  env_.emplace_back("ENROLLUICHROME", Program("browser-standin"));
  env_.emplace_back("BROWSER_STANDIN_MODE", "stay");
  env_.emplace_back("BROWSER_STANDIN_READY", ready);
  WriteUuid("uuid");
  // platform::Command starts a program whose output it pipes without a
  // console; this one shares ours, as in the installer's console window.
  const std::string path = Program("enrollui");
  std::wstring program(path.size(), L'\0');
  program.resize(static_cast<std::size_t>(
      MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), program.data(),
                          static_cast<int>(program.size()))));
  std::wstring line = L"\"" + program + L"\" --skip=";
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             nullptr, &si, &pi))
      << GetLastError();
  CloseHandle(pi.hThread);
  const std::optional<std::pair<long, long>> pids = StandinPids(ready, std::chrono::seconds(10));
  EXPECT_TRUE(pids) << "the browser's start-up never ended";
  if (pids) {
    EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
  }
  const bool ended = WaitForSingleObject(pi.hProcess, 15000) == WAIT_OBJECT_0;
  EXPECT_TRUE(ended) << "enrollui did not end";
  DWORD code = 0;
  (void)GetExitCodeProcess(pi.hProcess, &code);
  if (!ended) TerminateProcess(pi.hProcess, 9);
  CloseHandle(pi.hProcess);
  EXPECT_EQ(code, static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
  ExpectProfileAndBrowserGone(TempEntries(), pids);
}
#endif

#if defined(_WIN32)
// enrollui's hidden session-end window, found by its class and its process
// within `limit`; nullptr when there is none.
HWND SessionEndWindow(DWORD pid, steady_clock::duration limit) {
  const auto end = steady_clock::now() + limit;
  do {
    for (HWND w = FindWindowExW(nullptr, nullptr, kSessionEndWindowClass, nullptr); w != nullptr;
         w = FindWindowExW(nullptr, w, kSessionEndWindowClass, nullptr)) {
      DWORD owner = 0;
      (void)GetWindowThreadProcessId(w, &owner);
      if (owner == pid) return w;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (steady_clock::now() < end);
  return nullptr;
}

// A logoff as the system delivers it to a console program that has loaded
// user32 (whose console handler then never hears it): WM_QUERYENDSESSION,
// then WM_ENDSESSION, sent to its hidden top-level window. The query is
// answered yes and changes nothing; an end refused by someone else
// (wParam FALSE) changes nothing either; the end itself ends the browser
// and its helper and removes the profile before enrollui ends as an
// interrupt ends it. Wine sends these here as any program can; the real
// broadcast at a logoff or a shutdown, and how long the system waits, only
// real Windows shows.
TEST_F(EnrolluiProgramTest, TheSessionsEndEndsTheBrowserAndRemovesItsProfile) {
  // Wine without an X server and without its "null" graphics driver
  // (HKCU\Software\Wine\Drivers, Graphics=null) has no window driver at
  // all and refuses every top-level window, enrollui's too.
  if (const HWND probe = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                         nullptr, nullptr)) {
    DestroyWindow(probe);
  } else {
    GTEST_SKIP() << "no top-level window can be made here (Wine without a graphics driver)";
  }
  const std::string ready = At("browser-ready");
  env_.emplace_back("ENROLLUICHROME", Program("browser-standin"));
  env_.emplace_back("BROWSER_STANDIN_MODE", "stay");
  env_.emplace_back("BROWSER_STANDIN_READY", ready);
  WriteUuid("uuid");
  std::optional<std::pair<long, long>> pids;
  auto send = [](HWND window, UINT message, WPARAM wparam) {
    DWORD_PTR answer = 0;
    const LRESULT sent = SendMessageTimeoutW(window, message, wparam, ENDSESSION_LOGOFF,
                                             SMTO_ABORTIFHUNG, 5000, &answer);
    return std::pair(sent != 0, answer);
  };
  const Outcome run =
      RunEnrollui({"--skip="}, std::chrono::seconds(20), [&](platform::Command& cmd) {
        pids = StandinPids(ready, std::chrono::seconds(10));
        ASSERT_TRUE(pids) << "the browser's start-up never ended";
        const HWND window =
            SessionEndWindow(static_cast<DWORD>(*cmd.Pid()), std::chrono::seconds(10));
        ASSERT_NE(window, nullptr) << "enrollui has no session-end window";
        EXPECT_FALSE(IsWindowVisible(window));
        EXPECT_EQ(GetParent(window), nullptr);
        EXPECT_EQ(send(window, WM_QUERYENDSESSION, 0), std::pair(true, DWORD_PTR{TRUE}));
        EXPECT_EQ(send(window, WM_ENDSESSION, FALSE), std::pair(true, DWORD_PTR{0}));
        EXPECT_FALSE(EndsWithin(pids->first, std::chrono::milliseconds(200)))
            << "the browser ended though the session goes on";
        // enrollui ends inside this one: no answer to wait for.
        (void)send(window, WM_ENDSESSION, TRUE);
      });
  EXPECT_EQ(run.ended, "exit status 3221225786");  // STATUS_CONTROL_C_EXIT
  ExpectProfileAndBrowserGone(TempEntries(), pids);
}
#endif

#if !defined(_WIN32)
// Whether `path` appears within `limit`.
bool AppearsWithin(const std::string& host_path, steady_clock::duration limit) {
  const auto end = steady_clock::now() + limit;
  while (steady_clock::now() < end) {
    struct stat st {};
    if (::stat(host_path.c_str(), &st) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Ends what a failing case left running: the processes whose command line
// names `text` (this case's own temporary folder).
int KillLeftovers(const std::string& text) {
  int killed = 0;
  platform::testing::ForEachHostProcess([&](const std::string& dir) {
    std::ifstream in(dir + "/cmdline", std::ios::binary);
    std::stringstream line;
    line << in.rdbuf();
    if (line.str().find(text) == std::string::npos) return;
    if (::kill(std::stoi(dir.substr(6)), SIGKILL) == 0) ++killed;
  });
  return killed;
}

// An interrupt while the browser starts (it never announces itself) or
// while its window is open (with a helper of its own that holds a file in
// the profile): the browser and everything it started end, the profile
// goes, and enrollui ends by the same signal, as the shell expects.
TEST_F(EnrolluiProgramTest, AnInterruptEndsTheBrowserAndRemovesItsProfile) {
  struct Case {
    int signal;
    const char* mode;
    const char* ended;
  };
  // The stand-in is a plain host program: host paths.
  const std::string ready = folder() + "/browser-ready";
  const std::string started = folder() + "/browser-started";
  env_.emplace_back("ENROLLUICHROME", Program("browser-standin"));
  env_.emplace_back("BROWSER_STANDIN_ARGS", started);
  env_.emplace_back("BROWSER_STANDIN_READY", ready);
  WriteUuid("uuid");
  for (const Case& c : std::vector<Case>{{SIGINT, "stay", "signal: interrupt"},
                                         {SIGTERM, "stay", "signal: terminated"},
                                         {SIGHUP, "stay", "signal: hangup"},
                                         {SIGINT, "hang-before-line", "signal: interrupt"},
                                         {SIGTERM, "hang-before-line", "signal: terminated"},
                                         {SIGHUP, "hang-before-line", "signal: hangup"}}) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.ended);
    (void)std::remove(ready.c_str());
    (void)std::remove(started.c_str());
    ScopedEnv mode("BROWSER_STANDIN_MODE", c.mode);
    const std::string wait_for = std::string(c.mode) == "stay" ? ready : started;
    const Outcome run =
        RunEnrollui({"--skip="}, std::chrono::seconds(20), [&](platform::Command& cmd) {
          ASSERT_TRUE(AppearsWithin(wait_for, std::chrono::seconds(10))) << "no browser";
          ASSERT_TRUE(cmd.Pid());
          ASSERT_EQ(::kill(static_cast<pid_t>(*cmd.Pid()), c.signal), 0);
        });
    EXPECT_EQ(run.ended, c.ended) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(platform::testing::ProcessesWith(folder()), 0) << "the browser or its helper runs";
    EXPECT_EQ(TempEntries(), std::vector<std::string>{}) << "the profile stayed";
    (void)KillLeftovers(folder());
    (void)platform::RemoveAll(temp_);
    ASSERT_TRUE(platform::MakeDirectories(temp_));
  }
}

// Started with SIGHUP ignored, as nohup starts a program: SIGHUP leaves
// enrollui and its window alone, SIGINT still ends them.
TEST_F(EnrolluiProgramTest, AnIgnoredSignalStaysIgnored) {
  const std::string ready = folder() + "/browser-ready";  // the stand-in's host path
  env_.emplace_back("ENROLLUICHROME", Program("browser-standin"));
  env_.emplace_back("BROWSER_STANDIN_MODE", "stay");
  env_.emplace_back("BROWSER_STANDIN_READY", ready);
  WriteUuid("uuid");
  // The shell sets SIGHUP to be ignored and keeps it so across exec, which
  // a platform::Command (it gives its child the default actions) does not.
  platform::Command cmd(Context::WithTimeout(Context::Background(), std::chrono::seconds(20)),
                        "/bin/sh", {"-c", "trap '' HUP; exec \"$0\" --skip=", Program("enrollui")});
  ASSERT_TRUE(cmd.Start().has_value());
  const auto pids = StandinPids(ready, std::chrono::seconds(10));
  EXPECT_TRUE(pids) << "the browser's start-up never ended";
  const pid_t enrollui = static_cast<pid_t>(*cmd.Pid());
  ASSERT_EQ(::kill(enrollui, SIGHUP), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(TempEntries().size(), 1u) << "SIGHUP ended the window";
  ASSERT_EQ(::kill(enrollui, SIGINT), 0);
  const Status waited = cmd.Wait();
  EXPECT_EQ(waited ? "" : waited.error().message(), "signal: interrupt");
  EXPECT_EQ(TempEntries(), std::vector<std::string>{});
  EXPECT_EQ(platform::testing::ProcessesWith(folder()), 0);
  (void)KillLeftovers(folder());
}

// The one slow case: ten reads one second apart, then one log line; the
// browser is never started.
TEST_F(EnrolluiProgramTest, AMissingUuidFileEndsAfterTenAttempts) {
  const Outcome run = RunEnrollui({"--skip="});
  EXPECT_EQ(run.status, 0);
  EXPECT_GE(run.took, std::chrono::milliseconds(8900));
  EXPECT_EQ(run.out, "");
  const std::vector<std::string> lines = Lines(run.err);
  ASSERT_EQ(lines.size(), 1u) << run.err;
  EXPECT_NE(lines[0].find(R"("msg":"failed to read uuid")"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("uuid.txt"), std::string::npos) << lines[0];
  EXPECT_EQ(BrowserArgs(), std::nullopt);
}
#endif

}  // namespace
}  // namespace glent::enrollui
