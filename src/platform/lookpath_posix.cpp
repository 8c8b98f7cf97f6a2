// Program lookup on the Linux host: folders of the mapped drive are searched
// through the file layer. The host file system tells case apart, so a file
// not found under the exact name is looked for in a listing of the folder.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/fs.h"
#include "platform/lookpath.h"
#include "platform/lookpath_internal.h"
#include "platform/path.h"

namespace glent::platform {
namespace {

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

bool HasDrive(std::string_view p) {
  return p.size() >= 2 && p[1] == ':' &&
         ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'));
}

class HostFolderProbe final : public detail::FolderProbe {
 public:
  explicit HostFolderProbe(std::string folder) : folder_(std::move(folder)) {}

  std::optional<std::string> Find(std::string_view file_name) override {
    std::string exact = detail::JoinForProbe(folder_, file_name);
    if (Result<FileInfo> info = Stat(exact); info && !info->is_directory) return exact;
    // Windows would match "TASKKILL.EXE" for "TASKKILL.exe"; the host only
    // does so by reading the names. One listing serves every extension.
    if (!listing_) {
      Result<std::vector<DirEntry>> entries = ListDirectory(folder_.empty() ? "." : folder_);
      listing_ = entries ? std::move(*entries) : std::vector<DirEntry>{};
    }
    for (const DirEntry& entry : *listing_) {
      if (!entry.is_directory && EqualsIgnoreAsciiCase(entry.name, file_name)) {
        return detail::JoinForProbe(folder_, entry.name);
      }
    }
    return std::nullopt;
  }

 private:
  std::string folder_;
  std::optional<std::vector<DirEntry>> listing_;
};

std::string ToSlashes(std::string text) {
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

}  // namespace

namespace detail {
std::unique_ptr<FolderProbe> FolderProbe::Open(std::string folder) {
  return std::make_unique<HostFolderProbe>(std::move(folder));
}
}  // namespace detail

Result<std::string> FullPathName(std::string_view path) {
  Result<std::string> cwd = CurrentDirectory();
  if (!cwd) return Fail(cwd.error());
  const bool unc = path.size() >= 2 && IsPathSeparator(path[0]) && IsPathSeparator(path[1]);
  const bool host_cwd = !cwd->empty() && cwd->front() == '/';

  // "/usr/bin/x" names a host file, whatever the current directory is.
  if (!path.empty() && path.front() == '/' && !unc) {
    Result<std::string> full = FullPathName(path, "\\");
    if (!full) return full;
    return ToSlashes(std::move(*full));
  }
  if (host_cwd) {
    // The current directory is a host folder: a path without a drive stays
    // on the host; "C:x" has no current folder on drive C: and starts at its
    // root, as for any drive that is not the current one.
    if (HasDrive(path) || unc) return FullPathName(path, "C:\\");
    Result<std::string> full = FullPathName(path, *cwd);
    if (!full) return full;
    return ToSlashes(std::move(*full));
  }
  return FullPathName(path, *cwd);
}

Result<std::string> LongPathName(std::string_view full_path) { return std::string(full_path); }

}  // namespace glent::platform
