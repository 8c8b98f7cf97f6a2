// Stand-in for the osquery daemon in its one-shot shell mode. Tests copy it
// into the install folder as osqueryd.exe and steer it with a file beside
// it, "osqueryd.behaviour":
//   first line   "exit N"  write the rest of the file to standard output, exit N
//                "exit N after MS"  the same, exiting MS milliseconds later
//                "hang"    write the rest, then wait (up to two minutes) to be killed
//   the rest     standard output, byte for byte (after the first line break)
// Whatever happens, it first records how it was called, beside itself:
//   osqueryd.args  the arguments after the program name, as a JSON array
//   osqueryd.pid   its process id, in decimal
//   osqueryd.runs  one line per run, its process id (appended)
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
#include <unistd.h>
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

  nlohmann::json args = nlohmann::json::array();
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  std::ofstream(folder / "osqueryd.args", std::ios::binary) << args.dump();
  std::ofstream(folder / "osqueryd.pid", std::ios::binary) << OwnPid();
  std::ofstream(folder / "osqueryd.runs", std::ios::binary | std::ios::app) << OwnPid() << "\n";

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
  std::fwrite(output.data(), 1, output.size(), stdout);
  std::fflush(stdout);

  if (directive == "hang") {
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
  std::string after;
  long delay_ms = 0;
  if (line >> after) {
    if (after != "after" || !(line >> delay_ms) || delay_ms < 0) {
      std::fprintf(stderr, "osqueryd stand-in: unknown directive in osqueryd.behaviour\n");
      return 3;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
  }
  return status;
}
