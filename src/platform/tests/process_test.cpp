#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "platform/lookpath.h"
#include "platform/path.h"
#include "platform/tests/test_root.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace glent::platform {
namespace {

using namespace std::chrono_literals;

// The programs built beside this test. Named without ".exe": on Windows
// program lookup must find the ".exe" itself, so every test also checks that.
std::string BinProgram(std::string_view name) {
#if defined(_WIN32)
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::string path(n * 3, '\0');
  path.resize(static_cast<std::size_t>(
      WideCharToMultiByte(CP_UTF8, 0, self, static_cast<int>(n), path.data(),
                          static_cast<int>(path.size()), nullptr, nullptr)));
  return path.substr(0, path.rfind('\\') + 1) + std::string(name);
#else
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self));
  std::string path(self, n > 0 ? static_cast<std::size_t>(n) : 0);
  return path.substr(0, path.rfind('/') + 1) + std::string(name);
#endif
}

const std::string& ArgvEcho() {
  static const std::string path = BinProgram("argv-echo");
  return path;
}
const std::string& Child() {
  static const std::string path = BinProgram("process_test_child");
  return path;
}

std::string FromHex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

std::vector<std::string> DecodeLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(FromHex(text.substr(start, end - start)));
    start = end + 1;
  }
  return lines;
}

Result<std::string> ReadToEnd(Command& cmd, bool from_stderr = false) {
  std::string all;
  char buffer[4096];
  while (true) {
    Result<std::size_t> n = from_stderr ? cmd.ReadStderr(buffer) : cmd.ReadStdout(buffer);
    if (!n) return Fail(n.error());
    if (*n == 0) return all;
    all.append(buffer, *n);
  }
}

bool MatchesPattern(std::string_view data) {
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i] != static_cast<char>('a' + i % 23)) return false;
  }
  return true;
}

TEST(ProcessTest, ArgumentsReachTheChildExactly) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {""},
      {"", ""},
      {"\\"},
      {
          "plain",
          "",
          "two words",
          "tab\there",
          "new\nline",
          "quote\"inside",
          "\"leading",
          "trailing\\",
          "trailing two\\\\",
          "a\\\\\\\"b",
          "C:\\Program Files\\Glent\\",
          "back\\slash inside",
          "\" --flag=x",
          "--flag=\"a b\"",
          "many\\\\\\\\\\\\\\\\\"quote",
          "\\\\\\\\",
          "\"\"",
          "\xC3\xBCn\xC3\xAF c\xC3\xB8"
          "d\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
          "%PATH% $HOME & | < > ^ ;",
      },
  };
  for (const auto& args : cases) {
    Command cmd(ArgvEcho(), args);
    Result<std::string> out = cmd.Output();
    ASSERT_TRUE(out.has_value()) << out.error().message();
    EXPECT_EQ(DecodeLines(*out), args);
  }
}

TEST(ProcessTest, ExitStatus) {
  struct Case {
    int code;
    std::string message;  // empty: success
  };
  for (const Case& c : {Case{0, ""}, Case{3, "exit status 3"}, Case{255, "exit status 255"}}) {
    Command cmd(Child(), {"exit", std::to_string(c.code)});
    ASSERT_TRUE(cmd.Start().has_value());
    Status waited = cmd.Wait();
    if (c.message.empty()) {
      EXPECT_TRUE(waited.has_value()) << waited.error().message();
    } else {
      ASSERT_FALSE(waited.has_value());
      EXPECT_EQ(waited.error().message(), c.message);
      EXPECT_EQ(waited.error().kind(), ErrorKind::kExitStatus);
    }
  }
  Result<std::string> out = Command(Child(), {"exit", "3"}).Output();
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message(), "exit status 3");
}

// The child writes more than any pipe holds to both streams, interleaved;
// nobody but Output reads either, so it only finishes if Output drains both.
TEST(ProcessTest, OutputCollectsLargeOutputAndDrainsUnreadStderr) {
  constexpr std::size_t kOut = 4 * 1024 * 1024;
  Command cmd(Child(), {"spew", std::to_string(kOut), std::to_string(1024 * 1024)});
  cmd.SetStderr(StdStream::kPipe);
  Result<std::string> out = cmd.Output(kOut);
  ASSERT_TRUE(out.has_value()) << out.error().message();
  ASSERT_EQ(out->size(), kOut);
  EXPECT_TRUE(MatchesPattern(*out));
}

#if !defined(_WIN32)
// The process's peak resident size so far, in KiB (Linux keeps the mark
// in /proc/self/status).
long PeakMemoryKib() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  }
  std::fclose(f);
  return kib;
}

// Resets the peak to the current size and returns it.
long ResetPeakMemoryKib() {
  std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (f != nullptr) {
    std::fputs("5", f);
    std::fclose(f);
  }
  return PeakMemoryKib();
}
#endif

// Output keeps at most its limit. Exactly the limit is fine; past it the
// call fails and the child is ended with everything it started: the
// flooding child leaves a grandchild that shares its streams and would
// sleep 20 s, so a prompt end of the call shows that the whole tree went.
TEST(ProcessTest, OutputStopsAtItsLimitAndEndsTheChildsTree) {
  constexpr std::size_t kLimit = 3 * 1024 * 1024;
  Command exact(Child(), {"spew", std::to_string(kLimit), "0"});
  Result<std::string> out = exact.Output(kLimit);
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(out->size(), kLimit);

  Command one_more(Child(), {"spew", std::to_string(kLimit + 1), "0"});
  out = one_more.Output(kLimit);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message(), "exec: standard output larger than 3145728 bytes");

#if !defined(_WIN32)
  const long peak_before = ResetPeakMemoryKib();
#endif
  const auto start = std::chrono::steady_clock::now();
  Command flood(Child(), {"flood", "256"});
  flood.SetStderr(StdStream::kPipe);
  out = flood.Output(64 * 1024);
  ASSERT_FALSE(out.has_value()) << out->size();
  EXPECT_EQ(out.error().message(), "exec: standard output larger than 65536 bytes");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(flood.Kill().error().message(), "exec: process already finished");
#if !defined(_WIN32)
  // Far below the 256 MiB the child meant to write.
  if (peak_before > 0) {
    EXPECT_LT(PeakMemoryKib() - peak_before, 32 * 1024);
  }
#endif
}

TEST(ProcessTest, StderrPipeAndStreamModes) {
  Command cmd(Child(), {"stderr", "went \"wrong\"\n"});
  cmd.SetStderr(StdStream::kPipe);
  ASSERT_TRUE(cmd.Start().has_value());
  Result<std::size_t> not_a_pipe = cmd.ReadStdout(std::span<char>());
  ASSERT_FALSE(not_a_pipe.has_value());
  EXPECT_EQ(not_a_pipe.error().kind(), ErrorKind::kInvalidArgument);
  Result<std::string> err = ReadToEnd(cmd, /*from_stderr=*/true);
  ASSERT_TRUE(err.has_value()) << err.error().message();
  EXPECT_EQ(*err, "went \"wrong\"\n");
  EXPECT_TRUE(cmd.Wait().has_value());

  // Standard input defaults to the null device: the child reads its end at
  // once instead of waiting on ours.
  Result<std::string> read = Command(Child(), {"stdin"}).Output();
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(*read, "0");
}

#if !defined(_WIN32)
std::size_t CountEntries(const char* dir_path) {
  std::size_t n = 0;
  DIR* dir = opendir(dir_path);
  while (dirent* e = readdir(dir)) n += e->d_name[0] != '.';
  closedir(dir);
  return n;
}
#endif

// One sleeping child with a grandchild; the deadline must end both (the
// grandchild holds our pipe: end of stream proves it is gone), and no
// watcher thread may outlive Wait.
TEST(ProcessTest, DeadlineKillsTheProcessTree) {
#if !defined(_WIN32)
  const std::size_t threads_before = CountEntries("/proc/self/task");
#endif
  // Long enough for the child to start and say "ready" on a loaded machine
  // under Wine; the kill itself is what the test is about.
  Context ctx = Context::WithTimeout(Context::Background(), 2s);
  Command cmd(ctx, Child(), {"grandchild"});
  cmd.SetStdout(StdStream::kPipe);
  ASSERT_TRUE(cmd.Start().has_value());
  char ready[6];
  std::size_t got = 0;
  while (got < sizeof(ready)) {
    Result<std::size_t> n = cmd.ReadStdout(std::span<char>(ready + got, sizeof(ready) - got));
    ASSERT_TRUE(n.has_value() && *n > 0);
    got += *n;
  }
  ASSERT_EQ(std::string(ready, sizeof(ready)), "ready\n");

  const auto start = std::chrono::steady_clock::now();
  Status waited = cmd.Wait();
  ASSERT_FALSE(waited.has_value());
  EXPECT_EQ(waited.error().message(), "context deadline exceeded");
  EXPECT_EQ(waited.error().kind(), ErrorKind::kDeadlineExceeded);
#if !defined(_WIN32)
  EXPECT_EQ(CountEntries("/proc/self/task"), threads_before);
#endif
  Result<std::string> rest = ReadToEnd(cmd);
  ASSERT_TRUE(rest.has_value()) << rest.error().message();
  EXPECT_EQ(*rest, "");
  // The sleepers would run for 20 s; the margin only separates "killed"
  // from "ran to its end".
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(ProcessTest, EndedContextStartsNothing) {
  Context ctx = Context::WithCancel(Context::Background());
  ctx.Cancel();
  Command cmd(ctx, Child(), {"exit", "0"});
  Status started = cmd.Start();
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().message(), "context canceled");
  EXPECT_EQ(started.error().kind(), ErrorKind::kDeadlineExceeded);
  EXPECT_FALSE(cmd.Pid().has_value());
}

// Kill from another thread while Wait blocks, as a window's owner does.
TEST(ProcessTest, KillEndsAWaitedProcess) {
  Command cmd(Child(), {"sleep", "20000"});
  ASSERT_TRUE(cmd.Start().has_value());
  std::optional<Status> waited;
  std::thread waiter([&] { waited = cmd.Wait(); });
  EXPECT_TRUE(cmd.Kill().has_value());
  waiter.join();
  ASSERT_TRUE(waited.has_value());
  ASSERT_FALSE(waited->has_value());
  EXPECT_EQ(waited->error().kind(), ErrorKind::kExitStatus);
#if defined(_WIN32)
  EXPECT_EQ(waited->error().message(), "exit status 1");
#else
  EXPECT_EQ(waited->error().message(), "signal: killed");
#endif
  Status again = cmd.Kill();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "exec: process already finished");
  EXPECT_EQ(again.error().kind(), ErrorKind::kProcessFinished);
  Status second_wait = cmd.Wait();
  ASSERT_FALSE(second_wait.has_value());
  EXPECT_EQ(second_wait.error().message(), "exec: Wait was already called");
}

// A child that ends by itself leaving a grandchild behind: with the option,
// Wait ends the grandchild too (it holds our pipe, so end of stream proves
// it is gone); the child's own exit status is still what Wait reports.
TEST(ProcessTest, EndTreeOnExitEndsWhatTheProcessLeftRunning) {
  Command cmd(Child(), {"leave"});
  cmd.SetStdout(StdStream::kPipe);
  cmd.SetEndTreeOnExit(true);
  ASSERT_TRUE(cmd.Start().has_value());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(cmd.Wait().has_value());
  Result<std::string> out = ReadToEnd(cmd);
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(*out, "ready\n");
  // The grandchild would sleep 20 s; the margin only separates "ended"
  // from "ran to its end".
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

// Reads one line ("\n" ended) from the child's standard output.
std::string ReadLine(Command& cmd) {
  std::string line;
  char c = 0;
  while (true) {
    Result<std::size_t> n = cmd.ReadStdout(std::span<char>(&c, 1));
    if (!n || *n == 0 || c == '\n') return line;
    line.push_back(c);
  }
}

// The two process ids of a "tree-pids" line.
std::vector<long> TreePids(std::string_view line) {
  std::vector<long> pids;
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return pids;
  pids.push_back(std::atol(std::string(line.substr(0, space)).c_str()));
  pids.push_back(std::atol(std::string(line.substr(space + 1)).c_str()));
  return pids;
}

// Whether the process with this id has ended (a zombie counts as ended), at
// once (wait 0) or within `wait`.
bool Ended(long pid, std::chrono::milliseconds wait) {
#if defined(_WIN32)
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return true;
  const bool ended = WaitForSingleObject(h, static_cast<DWORD>(wait.count())) == WAIT_OBJECT_0;
  CloseHandle(h);
  return ended;
#else
  const auto until = std::chrono::steady_clock::now() + wait;
  while (true) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t paren = text.rfind(')');
    if (!stat || paren == std::string::npos || paren + 2 >= text.size() || text[paren + 2] == 'Z') {
      return true;
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(10ms);
  }
#endif
}

// Ends the one process with this id, nothing it started.
void KillAlone(long pid) {
#if defined(_WIN32)
  HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(TerminateProcess(h, 9));
  CloseHandle(h);
#else
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
#endif
}

// A parent killed outright takes down the tree it started with the option:
// its child and grandchild share our pipe, so end of stream proves both
// are gone (they would sleep 20 s otherwise).
TEST(ProcessTest, EndWithParentEndsTheTreeWhenTheParentIsKilled) {
  Command parent(Child(), {"end-with-parent"});
  parent.SetStdout(StdStream::kPipe);
  ASSERT_TRUE(parent.Start().has_value());
  const std::vector<long> tree = TreePids(ReadLine(parent));
  ASSERT_EQ(tree.size(), 2u);
  KillAlone(*parent.Pid());
  const auto start = std::chrono::steady_clock::now();
  Result<std::string> rest = ReadToEnd(parent);
  ASSERT_TRUE(rest.has_value()) << rest.error().message();
  EXPECT_EQ(*rest, "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  for (long pid : tree) EXPECT_TRUE(Ended(pid, 5s)) << pid;
  EXPECT_FALSE(parent.Wait().has_value());
}

// With the option, the Command going away ends what still runs of the
// tree; without it, the tree runs on (and is ended here by hand).
TEST(ProcessTest, EndWithParentEndsTheTreeWhenTheCommandGoesAway) {
  for (bool end_with_parent : {true, false}) {
    SCOPED_TRACE(end_with_parent ? "with the option" : "without it");
    std::vector<long> tree;
    {
      Command cmd(Child(), {"tree-pids"});
      cmd.SetStdout(StdStream::kPipe);
      cmd.SetEndWithParent(end_with_parent);
      ASSERT_TRUE(cmd.Start().has_value());
      tree = TreePids(ReadLine(cmd));
      ASSERT_EQ(tree.size(), 2u);
    }
    for (long pid : tree) {
      if (end_with_parent) {
        EXPECT_TRUE(Ended(pid, 5s)) << pid;
      } else {
        EXPECT_FALSE(Ended(pid, 0ms)) << pid;
        KillAlone(pid);
      }
    }
  }
}

#if defined(_WIN32)
// Kill promises that the tree has gone when it returns (a browser's helpers
// keep its profile's files open until they have): each process of the job
// is looked at the moment Kill returns, not polled for.
TEST(ProcessTest, KillReturnsOnlyOnceTheWholeTreeHasEnded) {
  Command cmd(Child(), {"tree-pids"});
  cmd.SetStdout(StdStream::kPipe);
  ASSERT_TRUE(cmd.Start().has_value());
  const std::vector<long> tree = TreePids(ReadLine(cmd));
  ASSERT_EQ(tree.size(), 2u);
  std::vector<HANDLE> handles;
  for (long pid : tree) {
    handles.push_back(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
    ASSERT_NE(handles.back(), nullptr) << pid;
  }
  ASSERT_TRUE(cmd.Kill().has_value());
  std::vector<DWORD> states;
  for (HANDLE h : handles) states.push_back(WaitForSingleObject(h, 0));
  for (std::size_t i = 0; i < handles.size(); ++i) {
    EXPECT_EQ(states[i], WAIT_OBJECT_0) << "process " << tree[i] << " still ran";
    CloseHandle(handles[i]);
  }
  (void)cmd.Wait();
}

// A child asked to share our standard streams when we have none (a service
// has none) shares nothing of ours, so it must not be tied to a console
// either: it runs with a console of its own that has no window, rather than
// getting a console window (or our console, when the test has one).
TEST(ProcessTest, ChildOfAProcessWithoutStandardHandlesGetsNoConsoleWindow) {
  const std::string file = (std::filesystem::temp_directory_path() /
                            ("console-" + std::to_string(GetCurrentProcessId()) + ".txt"))
                               .string();
  const DWORD ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  HANDLE saved[3];
  for (int i = 0; i < 3; ++i) {
    saved[i] = GetStdHandle(ids[i]);
    SetStdHandle(ids[i], nullptr);
  }
  Command cmd(Child(), {"console", file});
  cmd.SetStdin(StdStream::kInherit);
  cmd.SetStdout(StdStream::kInherit);
  cmd.SetStderr(StdStream::kInherit);
  const Status started = cmd.Start();
  for (int i = 0; i < 3; ++i) SetStdHandle(ids[i], saved[i]);
  ASSERT_TRUE(started.has_value()) << started.error().message();
  EXPECT_TRUE(cmd.Wait().has_value());
  std::FILE* f = std::fopen(file.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char text[64] = {};
  std::fread(text, 1, sizeof(text) - 1, f);
  std::fclose(f);
  std::remove(file.c_str());
  EXPECT_STREQ(text, "attached 1 window 0");
}
#endif

TEST(ProcessTest, PidIsTheChildsOwnId) {
  Command cmd(Child(), {"pid"});
  cmd.SetStdout(StdStream::kPipe);
  EXPECT_FALSE(cmd.Pid().has_value());
  ASSERT_TRUE(cmd.Start().has_value());
  ASSERT_TRUE(cmd.Pid().has_value());
  Result<std::string> out = ReadToEnd(cmd);
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(*out, std::to_string(*cmd.Pid()));
  EXPECT_TRUE(cmd.Wait().has_value());
}

TEST(ProcessTest, StartFailuresNameTheProblem) {
  const std::string missing = BinProgram("no-such-program");
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string message_part;
    ErrorKind kind;
  };
  const Case cases[] = {
      {missing, {}, missing, ErrorKind::kNotFound},
      {"", {}, "exec: no command", ErrorKind::kInvalidArgument},
      {ArgvEcho(),
       {std::string("a\0b", 3)},
       "argument 1 contains a NUL",
       ErrorKind::kInvalidArgument},
      {ArgvEcho(), {std::string(40000, 'x')}, "command line too long", ErrorKind::kInvalidArgument},
  };
  for (const Case& c : cases) {
    Command cmd(c.program, c.args);
    Status started = cmd.Start();
    ASSERT_FALSE(started.has_value()) << c.message_part;
    EXPECT_NE(started.error().message().find(c.message_part), std::string::npos)
        << started.error().message();
    EXPECT_EQ(started.error().kind(), c.kind) << started.error().message();
    EXPECT_FALSE(cmd.Pid().has_value());
    EXPECT_EQ(cmd.Wait().error().message(), "exec: not started");
    EXPECT_EQ(cmd.Kill().error().message(), "exec: not started");
  }
  Command twice(Child(), {"exit", "0"});
  ASSERT_TRUE(twice.Start().has_value());
  EXPECT_EQ(twice.Start().error().message(), "exec: already started");
  EXPECT_TRUE(twice.Wait().has_value());
}

class ProcessDirTest : public testing::TestRootFixture {};

TEST_F(ProcessDirTest, RunsInTheWorkingDirectory) {
  const std::string dir = At("work dir");
  ASSERT_TRUE(MakeDirectories(dir).has_value());
  Command cmd(Child(), {"cwd"});
  cmd.SetWorkingDirectory(dir);
  Result<std::string> out = cmd.Output();
  ASSERT_TRUE(out.has_value()) << out.error().message();
#if defined(_WIN32)
  EXPECT_EQ(CleanPath(*out), CleanPath(dir));
#else
  EXPECT_EQ(*out, folder() + "/work dir");
#endif
}

// A bare name runs the ".exe" found along the search path. One that lookup
// finds in the current directory runs only when the search path leads to
// that same file (a service runs in the system folder, where TASKKILL is);
// any other file there is refused rather than run.
TEST_F(ProcessDirTest, BareNameFoundInTheCurrentDirectoryRunsOnlyIfOnTheSearchPath) {
#if defined(_WIN32)
  const std::string source = ArgvEcho() + ".exe";
#else
  const std::string source = ArgvEcho();
#endif
  const std::filesystem::path base(folder());
  std::filesystem::create_directories(base / "cwd");
  std::filesystem::create_directories(base / "other");
  std::filesystem::copy_file(source, base / "cwd" / "argv-echo.exe");
  std::filesystem::copy_file(source, base / "other" / "argv-echo.exe");
  const std::filesystem::path saved_cwd = std::filesystem::current_path();

  struct Case {
    std::string search_path;
    bool in_cwd;  // run from the folder that holds a copy
    bool runs;
  };
  const Case cases[] = {
      {At("cwd"), false, true},
      {At("cwd"), true, true},     // the same file both ways
      {"", true, false},           // only the current directory has it
      {At("other"), true, false},  // a different file comes first
      {At("other") + ";" + At("cwd"), false, true},
  };
  for (const Case& c : cases) {
    testing::ScopedEnv search_path(std::string(SearchPathVariable()), c.search_path);
    if (c.in_cwd) std::filesystem::current_path(base / "cwd");
    Result<std::string> out = Command("argv-echo", {"x y"}).Output();
    std::filesystem::current_path(saved_cwd);
    if (c.runs) {
      ASSERT_TRUE(out.has_value()) << c.search_path << ": " << out.error().message();
      EXPECT_EQ(DecodeLines(*out), std::vector<std::string>{"x y"});
    } else {
      ASSERT_FALSE(out.has_value()) << c.search_path;
      EXPECT_EQ(out.error().message(),
                "exec: \"argv-echo\": cannot run executable found relative to current "
                "directory");
      EXPECT_EQ(out.error().kind(), ErrorKind::kPermissionDenied);
    }
  }
}

#if !defined(_WIN32)
// The child gets its three standard streams and nothing else, even a
// descriptor we opened without close-on-exec; and we keep none of the pipes.
TEST(ProcessHostTest, NoDescriptorLeaksEitherWay) {
  const int stray = ::open("/dev/null", O_RDONLY);  // deliberately inheritable
  ASSERT_GE(stray, 0);
  const std::size_t fds_before = CountEntries("/proc/self/fd");
  Command cmd(Child(), {"fds"});
  cmd.SetStderr(StdStream::kPipe);
  Result<std::string> out = cmd.Output();
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(*out, "0\n1\n2\n");
  EXPECT_EQ(CountEntries("/proc/self/fd"), fds_before);
  ::close(stray);
}

// A command dropped without Wait leaves its child running, and the child is
// still reaped once it ends (a zombie keeps its /proc entry).
TEST(ProcessHostTest, UnwaitedChildIsReapedAfterItEnds) {
  long pid = 0;
  {
    Command cmd(Child(), {"sleep", "100"});
    ASSERT_TRUE(cmd.Start().has_value());
    pid = *cmd.Pid();
  }
  const std::string proc = "/proc/" + std::to_string(pid);
  struct stat st;
  ASSERT_EQ(::stat(proc.c_str(), &st), 0) << "the child should still run";
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (::stat(proc.c_str(), &st) == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_NE(::stat(proc.c_str(), &st), 0) << "child " << pid << " was never reaped";
}
#endif

}  // namespace
}  // namespace glent::platform
