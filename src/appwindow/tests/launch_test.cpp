// Finding the browser, its argument list, and New from start to Close
// against the browser stand-in, including the ways a start-up fails.
#include "appwindow/launch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "appwindow/locate.h"
#include "appwindow/ui.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/tests/host_processes.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace glent::appwindow {
namespace {

using namespace std::chrono_literals;

std::string BinDir() {
#if defined(_WIN32)
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::string path(n * 3, '\0');
  path.resize(static_cast<std::size_t>(
      WideCharToMultiByte(CP_UTF8, 0, self, static_cast<int>(n), path.data(),
                          static_cast<int>(path.size()), nullptr, nullptr)));
  return path.substr(0, path.rfind('\\') + 1);
#else
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self));
  std::string path(self, n > 0 ? static_cast<std::size_t>(n) : 0);
  return path.substr(0, path.rfind('/') + 1);
#endif
}

// Paths as each system writes them (the host's temporary folder is a host path).
std::string Join(const std::string& a, const std::string& b) {
#if defined(_WIN32)
  return a + "\\" + b;
#else
  return a + "/" + b;
#endif
}

std::string Standin() {
#if defined(_WIN32)
  return BinDir() + "browser-standin.exe";
#else
  return BinDir() + "browser-standin";
#endif
}

std::string FromHex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

std::string ReadAll(const std::string& path) {
  Result<platform::File> f = platform::File::OpenForReading(path);
  if (!f) return {};
  std::string out;
  std::byte buffer[4096];
  while (true) {
    Result<std::size_t> n = f->Read(buffer);
    if (!n || *n == 0) break;
    out.append(reinterpret_cast<const char*>(buffer), *n);
  }
  return out;
}

// The arguments the stand-in received.
std::vector<std::string> ReceivedArgs(const std::string& file) {
  std::vector<std::string> args;
  std::string hex;
  for (char c : ReadAll(file)) {
    if (c == '\n') {
      args.push_back(FromHex(hex));
      hex.clear();
    } else {
      hex.push_back(c);
    }
  }
  return args;
}

#if !defined(_WIN32)
using platform::testing::ProcessesWith;
#endif

// A loopback listener outside the browser's tree that accepts connections
// and never sends a byte. It lets go of them after `hold`, so that a
// start-up which waits for it fails late instead of never.
class SilentListener {
 public:
  explicit SilentListener(std::chrono::milliseconds hold)
      : acceptor_(io_, {boost::asio::ip::address_v4::loopback(), 0}), release_(io_, hold) {
    Accept();
    release_.async_wait([this](const boost::system::error_code&) {
      boost::system::error_code ignored;
      acceptor_.close(ignored);
      for (auto& s : held_) s.close(ignored);
    });
    thread_ = std::thread([this] { io_.run(); });
  }
  ~SilentListener() {
    io_.stop();
    thread_.join();
  }
  std::string Url() const {
    return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) +
           "/devtools/browser/silent";
  }
  int accepted() const { return accepted_.load(); }

 private:
  void Accept() {
    acceptor_.async_accept(
        [this](const boost::system::error_code& ec, boost::asio::ip::tcp::socket socket) {
          if (ec) return;
          ++accepted_;
          held_.push_back(std::move(socket));
          Accept();
        });
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer release_;
  std::vector<boost::asio::ip::tcp::socket> held_;
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

// Something outside the browser's tree that holds on to a file in a
// profile until Release: on Windows an open handle that shares nothing (no
// delete sharing: a virus scanner or the search indexer looking at the
// file); on the host, where an open file does not stop its removal, a
// writer that keeps creating the file, so that the folder is not empty
// when its removal comes to it.
class ProfileFileHold {
 public:
  explicit ProfileFileHold(const std::string& path) {
#if defined(_WIN32)
    std::wstring wide(path.size(), L'\0');
    wide.resize(static_cast<std::size_t>(
        MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), wide.data(),
                            static_cast<int>(wide.size()))));
    handle_ = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    held_ = handle_ != INVALID_HANDLE_VALUE;
#else
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    held_ = fd >= 0;
    if (fd >= 0) ::close(fd);
    writer_ = std::thread([this, path] {
      while (!released_.load()) {
        const int again = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (again >= 0) ::close(again);
      }
    });
#endif
  }
  ~ProfileFileHold() { Release(); }
  bool held() const { return held_; }
  void Release() {
#if defined(_WIN32)
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
#else
    released_.store(true);
    if (writer_.joinable()) writer_.join();
#endif
  }

 private:
  bool held_ = false;
#if defined(_WIN32)
  HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
  std::atomic<bool> released_{false};
  std::thread writer_;
#endif
};

// Every case gets its own temporary folder (where New makes the profile),
// its own stand-in argument file and a clean environment.
class LaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<std::string> root = platform::MakeTempDirectory("appwindow-test");
    ASSERT_TRUE(root) << root.error().message();
    root_ = *root;
    tmp_ = Join(root_, "tmp");
    ASSERT_TRUE(platform::MakeDirectories(tmp_));
    args_file_ = Join(root_, "args.txt");
    for (const char* name : kVariables) saved_.emplace_back(name, platform::GetEnv(name));
#if defined(_WIN32)
    platform::SetEnv("TMP", tmp_);
    platform::SetEnv("TEMP", tmp_);
#else
    platform::SetEnv("TMPDIR", tmp_);
#endif
    platform::SetEnv("BROWSER_STANDIN_ARGS", args_file_);
    platform::SetEnv("BROWSER_STANDIN_MODE", std::nullopt);
    platform::SetEnv("ENROLLUICHROME", Standin());
    browserLocator = LocateChrome;
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) platform::SetEnv(name, value);
    browserLocator = LocateChrome;
    (void)platform::RemoveAll(root_);
  }

  // What the temporary folder holds (New's profiles).
  std::vector<std::string> TmpEntries() {
    std::vector<std::string> names;
    Result<std::vector<platform::DirEntry>> entries = platform::ListDirectory(tmp_);
    if (entries) {
      for (const platform::DirEntry& e : *entries) names.push_back(e.name);
    }
    return names;
  }

  static constexpr const char* kVariables[] = {"TMP",
                                               "TEMP",
                                               "TMPDIR",
                                               "BROWSER_STANDIN_ARGS",
                                               "BROWSER_STANDIN_MODE",
                                               "BROWSER_STANDIN_ENDPOINT",
                                               "ENROLLUICHROME",
                                               "LocalAppData",
                                               "ProgramFiles",
                                               "ProgramFiles(x86)"};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  std::string root_;
  std::string tmp_;
  std::string args_file_;
};

TEST_F(LaunchTest, LocateChromeOrder) {
  const std::string local = Join(root_, "Local");
  const std::string pf = Join(root_, "PF");
  const std::string pf86 = Join(root_, "PF86");
  auto install = [](const std::string& path) {
    ASSERT_TRUE(platform::MakeDirectories(path.substr(0, path.find_last_of("/\\"))));
    ASSERT_TRUE(platform::WriteFile(path, "exe"));
  };
  platform::SetEnv("LocalAppData", local);
  platform::SetEnv("ProgramFiles", pf);
  platform::SetEnv("ProgramFiles(x86)", pf86);
  platform::SetEnv("ENROLLUICHROME", std::nullopt);
  EXPECT_EQ(LocateChrome(), "") << "nothing installed";

  // Edge only under the 64-bit folder: candidate 7 is skipped, 8 found.
  install(pf + "/Microsoft/Edge/Application/msedge.exe");
  EXPECT_EQ(LocateChrome(), pf + "/Microsoft/Edge/Application/msedge.exe");
  install(pf86 + "/Chromium/Application/chrome.exe");
  EXPECT_EQ(LocateChrome(), pf86 + "/Chromium/Application/chrome.exe");
  install(pf + "/Google/Chrome/Application/chrome.exe");
  EXPECT_EQ(LocateChrome(), pf + "/Google/Chrome/Application/chrome.exe");

  // The override wins when it names something; a missing one falls through.
  const std::string mine = Join(root_, "mine.exe");
  ASSERT_TRUE(platform::WriteFile(mine, "exe"));
  platform::SetEnv("ENROLLUICHROME", mine);
  EXPECT_EQ(LocateChrome(), mine);
  platform::SetEnv("ENROLLUICHROME", Join(root_, "missing.exe"));
  EXPECT_EQ(LocateChrome(), pf + "/Google/Chrome/Application/chrome.exe");
  platform::SetEnv("ENROLLUICHROME", "");
  EXPECT_EQ(LocateChrome(), pf + "/Google/Chrome/Application/chrome.exe");

  // Where nothing can be there (a missing drive; a name with a character
  // that no Windows file name may hold; a drive that the host does not
  // map), the candidate is skipped as a missing file is.
#if defined(_WIN32)
  const std::vector<std::string> nowhere = {Join(root_, "bad<name>"), "Q:\\nowhere"};
#else
  const std::vector<std::string> nowhere = {"D:\\Users\\me"};
#endif
  for (const std::string& folder : nowhere) {
    platform::SetEnv("LocalAppData", folder);
    EXPECT_EQ(LocateChrome(), pf + "/Google/Chrome/Application/chrome.exe") << folder;
  }

#if !defined(_WIN32)
  // A candidate whose status fails for another reason than absence (an
  // element too long for the host's file system) is taken as it is.
  const std::string odd = Join(root_, std::string(300, 'x'));
  platform::SetEnv("LocalAppData", odd);
  EXPECT_EQ(LocateChrome(), odd + "/Google/Chrome/Application/chrome.exe");
#endif
}

TEST_F(LaunchTest, FlagListInOrder) {
  const std::vector<std::string> flags =
      buildFlags("http://x/?a=\"b c\"", "C:\\p d", 800, 600, {"--one", "--two=2"});
  ASSERT_EQ(flags.size(), 32u);
  EXPECT_EQ(flags[0], "--disable-background-networking");
  EXPECT_EQ(flags[25], "--remote-allow-origins=*");
  EXPECT_EQ(flags[26], "--app=http://x/?a=\"b c\"");
  EXPECT_EQ(flags[27], "--user-data-dir=C:\\p d");
  EXPECT_EQ(flags[28], "--window-size=800,600");
  EXPECT_EQ(flags[29], "--one");
  EXPECT_EQ(flags[30], "--two=2");
  EXPECT_EQ(flags[31], "--remote-debugging-port=0");
  EXPECT_EQ(buildFlags("u", "d", 1, 2, {}).size(), 30u);
  EXPECT_EQ(defaultFlags[0], "--disable-background-networking") << "the defaults stay as they are";
}

// New through to Close: the stand-in gets every flag unchanged (a URL with
// quotes and blanks stays one argument), Close ends it and removes the
// temporary profile.
TEST_F(LaunchTest, NewPassesTheFlagsAndCloseCleansUp) {
  const std::string url = "data:text/html,<p title=\"a b\">x\\\" y</p>";
  Result<std::unique_ptr<UI>> ui = New(url, "", 800, 600, {});
  ASSERT_TRUE(ui) << ui.error().message();
  const std::vector<std::string> args = ReceivedArgs(args_file_);
  const std::vector<std::string> tmp = TmpEntries();
  ASSERT_EQ(tmp.size(), 1u);
  EXPECT_TRUE(tmp[0].starts_with("enrollui")) << tmp[0];
  EXPECT_EQ(args, buildFlags(url, Join(tmp_, tmp[0]), 800, 600, {}));
  EXPECT_EQ((*ui)->Done().ReceiveUntil(std::chrono::steady_clock::now() + 50ms).status,
            RecvStatus::kTimeout)
      << "the browser still runs";
  EXPECT_TRUE((*ui)->Close());
  EXPECT_TRUE((*ui)->Done().IsClosed());
  EXPECT_TRUE(TmpEntries().empty());
}

TEST_F(LaunchTest, EmptyUrlAndGivenProfileFolder) {
  const std::string profile = Join(root_, "profile");
  ASSERT_TRUE(platform::MakeDirectories(profile));
  Result<std::unique_ptr<UI>> ui = New("", profile, 10, 20, {"--extra"});
  ASSERT_TRUE(ui) << ui.error().message();
  EXPECT_EQ(ReceivedArgs(args_file_), buildFlags(kEmptyPage, profile, 10, 20, {"--extra"}));
  EXPECT_TRUE(TmpEntries().empty());
  EXPECT_TRUE((*ui)->Close());
  EXPECT_TRUE(platform::Stat(profile)) << "a given profile folder stays";
}

TEST_F(LaunchTest, WindowLookupOnlyWithoutHeadless) {
  const std::vector<std::string> base = buildFlags("", root_, 800, 600, {});
  for (const auto& [extra, window] : std::vector<std::pair<std::string, std::int64_t>>{
           {"--headless", 0}, {"--headless=new", 42}}) {
    std::vector<std::string> flags = base;
    flags.insert(flags.end() - 1, extra);
    Result<std::unique_ptr<chrome>> c = newChromeWithArgs(Standin(), flags);
    ASSERT_TRUE(c) << c.error().message();
    EXPECT_EQ((*c)->window, window) << extra;
    EXPECT_EQ((*c)->target, "PAGE1");
    EXPECT_EQ((*c)->session, "S1");
    EXPECT_TRUE((*c)->kill());
    EXPECT_TRUE((*c)->kill()) << "kill twice";
    (void)(*c)->cmd->Wait();
  }
}

// The page target destroyed (the user closed the window): the browser is
// ended, Done closes, and Close then returns at once.
TEST_F(LaunchTest, PageDestroyedClosesDone) {
  platform::SetEnv("BROWSER_STANDIN_MODE", "destroy-page");
  Result<std::unique_ptr<UI>> ui = New("", "", 800, 600, {});
  ASSERT_TRUE(ui) << ui.error().message();
  EXPECT_EQ((*ui)->Done().ReceiveUntil(std::chrono::steady_clock::now() + 20s).status,
            RecvStatus::kClosed);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE((*ui)->Close());
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  EXPECT_TRUE(TmpEntries().empty());
}

// The browser ends by itself while a helper of it still runs with a file in
// the profile open, as the browser's GPU, network or crash handler
// processes may: the helper ends with the browser, and Close removes the
// profile (on Windows the open file would keep it).
TEST_F(LaunchTest, HelpersTheBrowserLeftEndWithItAndTheProfileGoes) {
  platform::SetEnv("BROWSER_STANDIN_MODE", "exit-leaving-helper");
  Result<std::unique_ptr<UI>> ui = New("", "", 800, 600, {});
  ASSERT_TRUE(ui) << ui.error().message();
  EXPECT_EQ((*ui)->Done().ReceiveUntil(std::chrono::steady_clock::now() + 20s).status,
            RecvStatus::kClosed);
  Status closed = (*ui)->Close();
  EXPECT_TRUE(closed) << closed.error().message();
  EXPECT_TRUE(TmpEntries().empty());
#if !defined(_WIN32)
  EXPECT_EQ(ProcessesWith(tmp_), 0) << "the helper still runs";
#endif
}

// A file in the profile is still held from outside the browser's tree for
// a moment after the browser has gone: Close tries the removal again, and
// the profile goes.
TEST_F(LaunchTest, CloseRemovesAProfileHeldForAMomentFromOutside) {
  Result<std::unique_ptr<UI>> ui = New("", "", 800, 600, {});
  ASSERT_TRUE(ui) << ui.error().message();
  const std::vector<std::string> tmp = TmpEntries();
  ASSERT_EQ(tmp.size(), 1u);
  const std::string profile = Join(tmp_, tmp[0]);
#if !defined(_WIN32)
  // A profile holds many files, removed in name order after the held one:
  // time enough for the host's writer to bring its file back before the
  // folder itself is removed.
  for (int i = 0; i < 500; ++i) {
    ASSERT_TRUE(platform::WriteFile(Join(profile, "cache-" + std::to_string(i)), "x"));
  }
#endif
  ProfileFileHold hold(Join(profile, "0-held-by-a-scanner.tmp"));
  ASSERT_TRUE(hold.held());
  // Let go 400 ms after the browser's end, which Close waits for before it
  // removes the profile: the first removal meets the hold, a later one not.
  std::thread releaser([&] {
    (void)(*ui)->Done().Receive();
    std::this_thread::sleep_for(400ms);
    hold.Release();
  });
  Status closed = (*ui)->Close();
  releaser.join();
  EXPECT_TRUE(closed) << closed.error().message();
  EXPECT_TRUE(TmpEntries().empty());
}

// A batch file would run through cmd.exe, whose reading of the command line
// lets a quote in the address end the argument and "&" start a command: a
// browser named so, however the name is written, is never started.
TEST_F(LaunchTest, BatchFilesAreRefusedAsTheBrowser) {
  // A working browser under a batch file's name: only the name refuses it.
  const std::string batch = Join(root_, "browser.CMD");
  ASSERT_TRUE(platform::WriteFile(batch, ReadAll(Standin())));
#if !defined(_WIN32)
  ASSERT_EQ(::chmod(batch.c_str(), 0755), 0);
#endif
  platform::SetEnv("ENROLLUICHROME", batch);
  Result<std::unique_ptr<UI>> ui = New("", "", 800, 600, {});
  ASSERT_FALSE(ui) << "a batch file ran as the browser";
  EXPECT_EQ(ui.error().message(), "the browser \"" + batch +
                                      "\" is a batch file (.bat or .cmd), which Windows would run "
                                      "through cmd.exe: not started");
  EXPECT_TRUE(ReceivedArgs(args_file_).empty()) << "the browser ran";
  EXPECT_TRUE(TmpEntries().empty());

  std::vector<std::string> names = {"x.bat",    "x.Bat",        "x.bat.",     "x.cmd  ",
                                    "x.cmd. .", "x.bat::$DATA", "x.txt:y.cmd"};
#if defined(_WIN32)
  // Without an extension, program lookup finds "runner.bat" (PATHEXT).
  ASSERT_TRUE(platform::WriteFile(Join(root_, "runner.bat"), "@echo off\r\n"));
  names.push_back("runner");
#endif
  const std::vector<std::string> flags = buildFlags("", tmp_, 800, 600, {});
  for (const std::string& name : names) {
    Result<std::unique_ptr<chrome>> c = newChromeWithArgs(Join(root_, name), flags);
    ASSERT_FALSE(c) << name;
    EXPECT_TRUE(c.error().message().find("is a batch file") != std::string::npos)
        << name << ": " << c.error().message();
  }
}

// Every way the start-up fails: the error, no browser process and no
// temporary profile left behind.
TEST_F(LaunchTest, FailedStartLeavesNothingBehind) {
  struct Case {
    const char* mode;
    const char* error;  // a prefix of the error text
  };
  const std::vector<Case> cases = {
      {"exit-before-line", "EOF"},
      {"partial-line", "EOF"},
      {"attach-error", "Target error: {\"code\":-32602,\"message\":\"No target\"}"},
      {"exit-after-attach", "devtools: the connection to the browser"},
      {"enable-error", "Network.enable refused"},
      {"exit-during-startup", "devtools: the connection to the browser"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    platform::SetEnv("BROWSER_STANDIN_MODE", c.mode);
    Result<std::unique_ptr<UI>> ui = New("", "", 800, 600, {});
    ASSERT_FALSE(ui);
    EXPECT_TRUE(ui.error().message().starts_with(c.error)) << ui.error().message();
    EXPECT_TRUE(TmpEntries().empty());
#if !defined(_WIN32)
    EXPECT_EQ(ProcessesWith(tmp_), 0) << "no stand-in left running";
#endif
  }
}

TEST_F(LaunchTest, StartupLimitEndsABrowserThatNeverAnnounces) {
  platform::SetEnv("BROWSER_STANDIN_MODE", "hang-before-line");
  const std::vector<std::string> flags = buildFlags("", tmp_, 800, 600, {});
  const auto before = std::chrono::steady_clock::now();
  Result<std::unique_ptr<chrome>> c = newChromeWithArgs(Standin(), flags, 300ms);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(), "the browser did not start within 300 ms");
  EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
#if !defined(_WIN32)
  EXPECT_EQ(ProcessesWith(tmp_), 0);
#endif
}

// The limit passing after the start-up got through but before the guard
// was stopped: the guard has ended the browser, so the start-up failed.
TEST_F(LaunchTest, StartupLimitPassingJustAfterTheStartupIsAFailure) {
  const std::vector<std::string> flags = buildFlags("", tmp_, 800, 600, {});
  Result<std::unique_ptr<chrome>> c = newChromeWithArgs(
      Standin(), flags, 2s, [](chrome& session, const std::vector<std::string>& f) -> Status {
        if (Status ready = runStartup(session, f); !ready) return ready;
        // Slow to return, as a thread that loses the processor may be: here
        // until the guard has ended the browser, which ends the session.
        for (int i = 0; i < 2000 && session.send("Runtime.evaluate", "{}"); ++i) {
          std::this_thread::sleep_for(10ms);
        }
        return {};
      });
  ASSERT_FALSE(c) << "a session whose browser the guard has ended";
  EXPECT_EQ(c.error().message(), "the browser did not start within 2000 ms");
  EXPECT_TRUE(c.error().Is(ErrorKind::kDeadlineExceeded));
#if !defined(_WIN32)
  EXPECT_EQ(ProcessesWith(tmp_), 0);
#endif
}

// The announced DevTools address belongs to a listener that accepts and
// never answers, and that ending the browser does not end: the connect and
// the handshake count against the start-up limit like every other wait.
TEST_F(LaunchTest, StartupLimitCoversTheDevToolsConnectAndHandshake) {
  SilentListener listener(10s);
  platform::SetEnv("BROWSER_STANDIN_MODE", "announce-elsewhere");
  platform::SetEnv("BROWSER_STANDIN_ENDPOINT", listener.Url());
  const std::chrono::milliseconds saved = startupLimit;
  startupLimit = 700ms;
  const auto before = std::chrono::steady_clock::now();
  Result<std::unique_ptr<UI>> ui = New("", "", 800, 600, {});
  const auto took = std::chrono::steady_clock::now() - before;
  startupLimit = saved;
  ASSERT_FALSE(ui) << "a session with a listener that never answered";
  EXPECT_EQ(ui.error().message(), "the browser did not start within 700 ms");
  EXPECT_TRUE(ui.error().Is(ErrorKind::kDeadlineExceeded));
  EXPECT_EQ(listener.accepted(), 1) << "the driver never reached the listener";
  EXPECT_GE(took, 650ms);
  EXPECT_LT(took, 3s);
  EXPECT_TRUE(TmpEntries().empty());
#if !defined(_WIN32)
  EXPECT_EQ(ProcessesWith(tmp_), 0) << "the stand-in still runs";
#endif
}

TEST_F(LaunchTest, NoBrowserFailsAndRemovesTheProfile) {
  browserLocator = [] { return std::string(); };
  Result<std::unique_ptr<UI>> ui = New("", "", 800, 600, {});
  ASSERT_FALSE(ui);
  EXPECT_EQ(ui.error().message(), "exec: no command");
  EXPECT_TRUE(TmpEntries().empty());
}

}  // namespace
}  // namespace glent::appwindow
