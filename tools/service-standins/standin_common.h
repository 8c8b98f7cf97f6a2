// Small helpers shared by the stand-ins of the service's child programs:
// where the program lies, its process id, recording files beside it, and
// starting a program without waiting for it.
#ifndef GLENT_TOOLS_SERVICE_STANDINS_STANDIN_COMMON_H_
#define GLENT_TOOLS_SERVICE_STANDINS_STANDIN_COMMON_H_

#include <filesystem>
#include <fstream>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <spawn.h>
#include <unistd.h>
extern char** environ;
#endif

namespace standin {

inline std::filesystem::path OwnPath() {
#if defined(_WIN32)
  std::wstring buffer(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  buffer.resize(n);
  return std::filesystem::path(buffer);
#else
  return std::filesystem::read_symlink("/proc/self/exe");
#endif
}

inline long OwnPid() {
#if defined(_WIN32)
  return static_cast<long>(GetCurrentProcessId());
#else
  return static_cast<long>(getpid());
#endif
}

// Writes `text` to the file `name` beside the program, replacing it; the
// file is written under a temporary name and renamed, so a reader that sees
// it sees all of it.
inline void Record(const std::string& name, const std::string& text) {
  const auto folder = OwnPath().parent_path();
  const auto tmp = folder / (name + ".tmp");
  { std::ofstream(tmp, std::ios::binary) << text; }
  std::error_code ec;
  std::filesystem::rename(tmp, folder / name, ec);
}

// Appends one line to the file `name` beside the program.
inline void Append(const std::string& name, const std::string& line) {
  std::ofstream(OwnPath().parent_path() / name, std::ios::binary | std::ios::app) << line << "\n";
}

// The first line of the file `name` beside the program, or "".
inline std::string ReadFirstLine(const std::string& name) {
  std::ifstream in(OwnPath().parent_path() / name, std::ios::binary);
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Starts this program again with one argument, without waiting for it.
inline bool StartSelf(const char* arg) {
#if defined(_WIN32)
  const std::wstring self = OwnPath().wstring();
  std::wstring line = L"\"" + self + L"\" ";
  for (const char* p = arg; *p != '\0'; ++p) line.push_back(static_cast<wchar_t>(*p));
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi)) {
    return false;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
#else
  const std::string self = OwnPath().string();
  char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(arg), nullptr};
  pid_t pid = 0;
  return posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ) == 0;
#endif
}

}  // namespace standin

#endif  // GLENT_TOOLS_SERVICE_STANDINS_STANDIN_COMMON_H_
