#include "appwindow/locate.h"

#include <array>
#include <optional>
#include <string_view>

#include "platform/env.h"
#include "platform/fs.h"

namespace glent::appwindow {

std::function<std::string()> browserLocator = LocateChrome;

std::string LocateChrome() {
  if (std::optional<std::string> path = platform::GetEnv("ENROLLUICHROME")) {
    if (platform::Stat(*path)) return *path;
  }
  struct Candidate {
    std::string_view variable;
    std::string_view suffix;
  };
  // Edge looks in the 32-bit folder first, where its installer puts it.
  static constexpr std::array<Candidate, 8> kCandidates{{
      {"LocalAppData", "/Google/Chrome/Application/chrome.exe"},
      {"ProgramFiles", "/Google/Chrome/Application/chrome.exe"},
      {"ProgramFiles(x86)", "/Google/Chrome/Application/chrome.exe"},
      {"LocalAppData", "/Chromium/Application/chrome.exe"},
      {"ProgramFiles", "/Chromium/Application/chrome.exe"},
      {"ProgramFiles(x86)", "/Chromium/Application/chrome.exe"},
      {"ProgramFiles(x86)", "/Microsoft/Edge/Application/msedge.exe"},
      {"ProgramFiles", "/Microsoft/Edge/Application/msedge.exe"},
  }};
  std::array<std::string, kCandidates.size()> paths;
  for (std::size_t i = 0; i < kCandidates.size(); ++i) {
    paths[i] =
        platform::GetEnv(kCandidates[i].variable).value_or("") + std::string(kCandidates[i].suffix);
  }
  for (const std::string& path : paths) {
    Result<platform::FileInfo> info = platform::Stat(path);
    // Only "nothing is there" rules a candidate out: the file, a folder on
    // its way, the drive, the network server or the share is missing
    // (kNotFound: on Windows ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND,
    // ERROR_INVALID_DRIVE, ERROR_BAD_NETPATH, ERROR_BAD_NET_NAME), or no
    // file can have that name (kInvalidArgument: ERROR_INVALID_NAME,
    // ERROR_BAD_PATHNAME; on the host a drive other than C:). A candidate
    // that may be there but cannot be examined (access denied, a drive not
    // ready) is still the installed browser.
    if (info ||
        !(info.error().Is(ErrorKind::kNotFound) || info.error().Is(ErrorKind::kInvalidArgument))) {
      return path;
    }
  }
  return {};
}

}  // namespace glent::appwindow
