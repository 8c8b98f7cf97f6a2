// Stand-in for the system's TASKKILL, for the host and for Wine (whose own
// taskkill.exe has no /T). Knows one form: TASKKILL /T /F /PID n, which
// ends process n and every process it started, directly or not.
// Beside itself it appends its arguments, space separated, as one line to
// "TASKKILL.log". The first line of "TASKKILL.behaviour" beside it can make
// it fail instead: "fail N" exits with status N and kills nothing, "hang"
// waits ten minutes and kills nothing.
// Exit status: 0 when the tree was ended, 128 when process n does not
// exist, 1 on a usage error.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "standin_common.h"

#if defined(_WIN32)
#include <tlhelp32.h>
#else
#include <dirent.h>
#include <signal.h>

#include <fstream>
#endif

namespace {

using Pid = unsigned long;

// Parent of every running process.
std::map<Pid, Pid> Parents() {
  std::map<Pid, Pid> parents;
#if defined(_WIN32)
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return parents;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL ok = Process32FirstW(snap, &entry); ok; ok = Process32NextW(snap, &entry)) {
    parents[entry.th32ProcessID] = entry.th32ParentProcessID;
  }
  CloseHandle(snap);
#else
  DIR* dir = opendir("/proc");
  if (dir == nullptr) return parents;
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    const Pid pid = std::strtoul(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0') continue;
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    unsigned long ppid = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %lu", &state, &ppid) == 2) {
      parents[pid] = ppid;
    }
  }
  closedir(dir);
#endif
  return parents;
}

// Keeps a process from starting others until it is ended (host only: a
// Windows process being ended cannot start others either).
void Hold(Pid pid) {
#if defined(_WIN32)
  (void)pid;
#else
  ::kill(static_cast<pid_t>(pid), SIGSTOP);
#endif
}

// Ends one process; false when it could not be ended.
bool End(Pid pid) {
#if defined(_WIN32)
  HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return false;
  const bool ok = TerminateProcess(h, 1) != 0;
  CloseHandle(h);
  return ok;
#else
  return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line.push_back(' ');
    line.append(argv[i]);
  }
  standin::Append("TASKKILL.log", line);
  const std::string behaviour = standin::ReadFirstLine("TASKKILL.behaviour");
  if (behaviour.rfind("fail ", 0) == 0) return std::atoi(behaviour.c_str() + 5);
  if (behaviour == "hang") {
    std::this_thread::sleep_for(std::chrono::minutes(10));
    return 0;
  }
  if (argc != 5 || std::string(argv[1]) != "/T" || std::string(argv[2]) != "/F" ||
      std::string(argv[3]) != "/PID") {
    std::fprintf(stderr, "ERROR: Invalid syntax. Only TASKKILL /T /F /PID n is known here.\n");
    return 1;
  }
  const Pid root = std::strtoul(argv[4], nullptr, 10);
  // Gather the tree, holding each member still so that none can start a
  // process that escapes it (on the host: SIGSTOP, until a scan finds no
  // new member), then end every member.
  std::set<Pid> tree{root};
  bool found = false;
  for (int round = 0; round < 50; ++round) {
    const auto parents = Parents();
    if (round == 0) found = parents.count(root) != 0;
    bool grew = false;
    for (bool more = true; more;) {
      more = false;
      for (const auto& [pid, parent] : parents) {
        if (tree.count(parent) != 0 && tree.insert(pid).second) more = grew = true;
      }
    }
    for (Pid pid : tree) Hold(pid);
    if (!grew && round > 0) break;
  }
  for (Pid pid : tree) End(pid);
  if (!found) {
    std::fprintf(stderr, "ERROR: The process \"%lu\" not found.\n", root);
    return 128;
  }
  std::printf("SUCCESS: The process with PID %lu and its child processes have been terminated.\n",
              root);
  return 0;
}
