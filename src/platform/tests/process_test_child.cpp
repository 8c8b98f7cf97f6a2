// The child that the process tests start. One mode per run:
//   exit N            ends with status N
//   sleep MS          sleeps, then ends with 0
//   spew OUT ERR      writes OUT bytes of Pattern() to standard output and
//                     ERR bytes to standard error, interleaved in chunks
//   stderr TEXT       writes TEXT to standard error
//   pid               prints its own process id
//   cwd               prints its current directory
//   stdin             reads standard input to its end, prints the byte count
//   grandchild        starts "sleep 20000" of itself (sharing its standard
//                     streams), prints "ready", then sleeps 20 s
//   leave             starts "sleep 20000" of itself (sharing its standard
//                     streams), prints "ready", then ends with 0 at once
//   flood MIB         starts "sleep 20000" of itself (sharing its standard
//                     streams), then writes MIB mebibytes of Pattern() to
//                     standard output
//   tree-pids         starts "sleep 20000" of itself (sharing its standard
//                     streams), prints "<own pid> <its pid>\n", then sleeps
//                     20 s
//   end-with-parent   starts "tree-pids" of itself with SetEndWithParent,
//                     sharing its standard streams, then sleeps 20 s
//   fds               (host) prints its open descriptors, one a line
//   console FILE      (Windows) writes to FILE how many processes share its
//                     console (0: it has none) and whether that console has
//                     a window: "attached N window 0|1"
// Output is binary (no "\r\n" on Windows).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>

#include "platform/process.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dirent.h>
#include <spawn.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

char Pattern(std::size_t i) { return static_cast<char>('a' + i % 23); }

void Write(std::FILE* f, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
}

void SleepMs(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string CurrentDirectory() {
#if defined(_WIN32)
  wchar_t buffer[4096];
  DWORD n = GetCurrentDirectoryW(4096, buffer);
  int bytes =
      WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), out.data(), bytes, nullptr, nullptr);
  return out;
#else
  char buffer[4096];
  return getcwd(buffer, sizeof(buffer)) != nullptr ? buffer : "";
#endif
}

std::string OwnPath() {
#if defined(_WIN32)
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::string path(n * 3, '\0');
  path.resize(static_cast<std::size_t>(
      WideCharToMultiByte(CP_UTF8, 0, self, static_cast<int>(n), path.data(),
                          static_cast<int>(path.size()), nullptr, nullptr)));
  return path;
#else
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self));
  return std::string(self, n > 0 ? static_cast<std::size_t>(n) : 0);
#endif
}

long OwnPid() {
#if defined(_WIN32)
  return static_cast<long>(GetCurrentProcessId());
#else
  return static_cast<long>(getpid());
#endif
}

// The copy's process id, 0 when it could not be started.
long StartSleepingCopy() {
#if defined(_WIN32)
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(self) + L"\" sleep 20000";
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    return 0;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<long>(pi.dwProcessId);
#else
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return 0;
  self[n] = '\0';
  char arg1[] = "sleep";
  char arg2[] = "20000";
  char* argv[] = {self, arg1, arg2, nullptr};
  pid_t pid;
  return posix_spawn(&pid, self, nullptr, nullptr, argv, environ) == 0 ? pid : 0;
#endif
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  if (argc < 2) return 100;
  const std::string_view mode = argv[1];
  auto number = [&](int i) { return i < argc ? std::atol(argv[i]) : 0L; };

  if (mode == "exit") return static_cast<int>(number(2));
  if (mode == "sleep") {
    SleepMs(number(2));
    return 0;
  }
  if (mode == "spew") {
    const auto out_total = static_cast<std::size_t>(number(2));
    const auto err_total = static_cast<std::size_t>(number(3));
    std::size_t out_done = 0;
    std::size_t err_done = 0;
    std::string chunk;
    while (out_done < out_total || err_done < err_total) {
      // Uneven chunk sizes, so lost or repeated chunks break the pattern.
      for (auto [f, done, total] :
           {std::tuple{stdout, &out_done, out_total}, std::tuple{stderr, &err_done, err_total}}) {
        const std::size_t n = std::min<std::size_t>(7001, total - *done);
        chunk.clear();
        for (std::size_t i = 0; i < n; ++i) chunk.push_back(Pattern(*done + i));
        std::fwrite(chunk.data(), 1, n, f);
        *done += n;
      }
    }
    std::fflush(stdout);
    std::fflush(stderr);
    return 0;
  }
  if (mode == "stderr") {
    Write(stderr, argc > 2 ? argv[2] : "");
    return 0;
  }
  if (mode == "pid") {
#if defined(_WIN32)
    Write(stdout, std::to_string(GetCurrentProcessId()));
#else
    Write(stdout, std::to_string(getpid()));
#endif
    return 0;
  }
  if (mode == "cwd") {
    Write(stdout, CurrentDirectory());
    return 0;
  }
  if (mode == "stdin") {
    std::size_t total = 0;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof(buffer), stdin)) total += n;
    Write(stdout, std::to_string(total));
    return 0;
  }
  if (mode == "grandchild") {
    if (!StartSleepingCopy()) return 101;
    Write(stdout, "ready\n");
    SleepMs(20000);
    return 0;
  }
  if (mode == "leave") {
    if (!StartSleepingCopy()) return 101;
    Write(stdout, "ready\n");
    return 0;
  }
  if (mode == "tree-pids") {
    const long copy = StartSleepingCopy();
    if (copy == 0) return 101;
    Write(stdout, std::to_string(OwnPid()) + " " + std::to_string(copy) + "\n");
    SleepMs(20000);
    return 0;
  }
  if (mode == "end-with-parent") {
    glent::platform::Command child(OwnPath(), {"tree-pids"});
    child.SetStdout(glent::platform::StdStream::kInherit);
    child.SetEndWithParent(true);
    if (!child.Start()) return 103;
    SleepMs(20000);
    return 0;
  }
  if (mode == "flood") {
    if (!StartSleepingCopy()) return 101;
    std::string chunk(1024 * 1024, '\0');
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = Pattern(i);
    // 1 MiB is a multiple of nothing in the pattern's period, so the
    // pattern restarts with each chunk; only the amount matters here.
    for (long i = 0; i < number(2); ++i) {
      if (std::fwrite(chunk.data(), 1, chunk.size(), stdout) != chunk.size()) return 102;
    }
    std::fflush(stdout);
    return 0;
  }
#if defined(_WIN32)
  if (mode == "console" && argc > 2) {
    DWORD attached[8];
    const DWORD n = GetConsoleProcessList(attached, 8);
    std::FILE* f = std::fopen(argv[2], "wb");
    if (f == nullptr) return 102;
    std::fprintf(f, "attached %lu window %d", static_cast<unsigned long>(n),
                 GetConsoleWindow() != nullptr ? 1 : 0);
    std::fclose(f);
    return 0;
  }
#endif
#if !defined(_WIN32)
  if (mode == "fds") {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return 102;
    const int own = dirfd(dir);
    std::string list;
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.' || std::atoi(e->d_name) == own) continue;
      list += e->d_name;
      list += '\n';
    }
    closedir(dir);
    Write(stdout, list);
    return 0;
  }
#endif
  return 100;
}
