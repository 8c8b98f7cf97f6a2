// Stand-in for the osquery daemon in its one-shot shell mode. Tests copy it
// into the install folder as osqueryd.exe and steer it with a file beside
// it, "osqueryd.behaviour":
//   first line   "exit N"  write the rest of the file to standard output, exit N
//                "hang"    write the rest, then wait (up to two minutes) to be killed
//                "hang-tree" the same, after starting a copy of itself that
//                          waits too (recording its process id in
//                          osqueryd.grandchild.pid). The copy inherits no
//                          handle on Windows and only the standard streams on
//                          the host; it waits until 15 s after its parent is
//                          gone (two minutes at most), so one killed with its
//                          parent is told apart from one left behind, and
//                          none outlives a test for long.
//                "flood"   write the rest, then write blanks without end
//   the rest     standard output, byte for byte (after the first line break)
// Whatever happens, it first records how it was called, beside itself:
//   osqueryd.args  the arguments after the program name, as a JSON array
//   osqueryd.pid   its process id, in decimal
// Without a behaviour file it says so on standard error and exits 3.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <spawn.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

std::filesystem::path OwnFolder() {
#if defined(_WIN32)
  std::wstring buffer(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  buffer.resize(n);
  return std::filesystem::path(buffer).parent_path();
#else
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
#endif
}

// Starts this program again as the waiting grandchild of "hang-tree" and
// returns once it has recorded its process id.
bool StartGrandchild(const std::filesystem::path& folder) {
  const std::filesystem::path marker = folder / "osqueryd.grandchild.pid";
  std::error_code ignored;
  std::filesystem::remove(marker, ignored);
#if defined(_WIN32)
  std::wstring self(32768, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  std::wstring line =
      L"\"" + self + L"\" --standin-grandchild " + std::to_wstring(GetCurrentProcessId());
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &si, &pi)) {
    return false;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
#else
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string parent = std::to_string(getpid());
  char flag[] = "--standin-grandchild";
  char* argv[] = {const_cast<char*>(self.c_str()), flag, parent.data(), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
#endif
  for (int i = 0; i < 500 && !std::filesystem::exists(marker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::filesystem::exists(marker);
}

// Returns once the process `parent` has ended, or after two minutes.
void WaitForParent(long parent) {
#if defined(_WIN32)
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(parent));
  if (process == nullptr) return;
  WaitForSingleObject(process, 2 * 60 * 1000);
  CloseHandle(process);
#else
  for (int i = 0; i < 2 * 60 * 10 && getppid() == static_cast<pid_t>(parent); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
#endif
}

long OwnPid() {
#if defined(_WIN32)
  return static_cast<long>(GetCurrentProcessId());
#else
  return static_cast<long>(getpid());
#endif
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  // Byte for byte: no "\r\n" for "\n".
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  const std::filesystem::path folder = OwnFolder();
  if (argc == 3 && std::string(argv[1]) == "--standin-grandchild") {
    std::ofstream(folder / "osqueryd.grandchild.pid", std::ios::binary) << OwnPid();
    WaitForParent(std::stol(argv[2]));
    std::this_thread::sleep_for(std::chrono::seconds(15));
    return 4;
  }

  nlohmann::json args = nlohmann::json::array();
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  std::ofstream(folder / "osqueryd.args", std::ios::binary) << args.dump();
  std::ofstream(folder / "osqueryd.pid", std::ios::binary) << OwnPid();

  std::ifstream behaviour(folder / "osqueryd.behaviour", std::ios::binary);
  if (!behaviour) {
    std::fprintf(stderr, "osqueryd stand-in: no osqueryd.behaviour beside the program\n");
    return 3;
  }
  std::string directive;
  std::getline(behaviour, directive);
  if (!directive.empty() && directive.back() == '\r') directive.pop_back();
  const std::string output((std::istreambuf_iterator<char>(behaviour)),
                           std::istreambuf_iterator<char>());
  if (directive == "hang-tree" && !StartGrandchild(folder)) {
    std::fprintf(stderr, "osqueryd stand-in: cannot start the waiting grandchild\n");
    return 3;
  }
  std::fwrite(output.data(), 1, output.size(), stdout);
  std::fflush(stdout);

  if (directive == "flood") {
    const std::string blanks(64 * 1024, ' ');
    while (std::fwrite(blanks.data(), 1, blanks.size(), stdout) == blanks.size()) {
    }
    return 4;
  }
  if (directive == "hang" || directive == "hang-tree") {
    std::this_thread::sleep_for(std::chrono::minutes(2));
    return 4;
  }
  std::istringstream line(directive);
  std::string word;
  int status = 0;
  if (!(line >> word >> status) || word != "exit") {
    std::fprintf(stderr, "osqueryd stand-in: unknown directive in osqueryd.behaviour\n");
    return 3;
  }
  return status;
}
