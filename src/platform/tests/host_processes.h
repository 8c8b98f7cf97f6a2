// The host's processes as the tests see them through /proc (host only):
// which ones still run after a case, by command line or by program file.
// Processes of other users, zombies and those that end during the scan are
// skipped.
#ifndef GLENT_PLATFORM_TESTS_HOST_PROCESSES_H_
#define GLENT_PLATFORM_TESTS_HOST_PROCESSES_H_

#if !defined(_WIN32)
#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace glent::platform::testing {

// Calls `visit` with the /proc folder of every process ("/proc/1234").
template <typename Visit>
void ForEachHostProcess(Visit visit) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    visit("/proc/" + name);
  }
  ::closedir(proc);
}

// How many processes have `text` somewhere in their command line.
inline int ProcessesWith(std::string_view text) {
  int count = 0;
  ForEachHostProcess([&](const std::string& dir) {
    std::ifstream in(dir + "/cmdline", std::ios::binary);
    std::stringstream line;
    line << in.rdbuf();
    if (line.str().find(text) != std::string::npos) ++count;
  });
  return count;
}

// The processes (pid and program) whose program file lies in `host_folder`.
inline std::vector<std::string> ProcessesRunningFrom(const std::string& host_folder) {
  std::vector<std::string> found;
  const std::string prefix = host_folder + "/";
  ForEachHostProcess([&](const std::string& dir) {
    char target[4096];
    const ssize_t n = ::readlink((dir + "/exe").c_str(), target, sizeof(target));
    if (n <= 0) return;
    const std::string program(target, static_cast<std::size_t>(n));
    if (program.compare(0, prefix.size(), prefix) == 0) {
      found.push_back(dir.substr(6) + " " + program);
    }
  });
  return found;
}

}  // namespace glent::platform::testing

#endif  // !_WIN32
#endif  // GLENT_PLATFORM_TESTS_HOST_PROCESSES_H_
