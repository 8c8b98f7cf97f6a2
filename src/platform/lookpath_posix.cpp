// Program lookup on the Linux host: folders of the mapped drive are searched
// through the file layer. The host file system tells case apart, so a file
// not found under the exact name is looked for in a listing of the folder.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/error.h"
#include "platform/fs.h"
#include "platform/host_path.h"
#include "platform/lookpath.h"
#include "platform/lookpath_internal.h"
#include "platform/path.h"

namespace glent::platform {
namespace {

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
      if (!entry.is_directory && ascii::EqualsIgnoreCase(entry.name, file_name)) {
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

  // "/usr/bin/x" and "\usr\bin\x" name a host file, whatever the current
  // directory is: the file layer and process start read them so too.
  if (IsHostPath(path)) {
    Result<std::string> full = FullPathName(path, "\\");
    if (!full) return full;
    return ToSlashes(std::move(*full));
  }
  const bool unc = path.size() >= 2 && IsPathSeparator(path[0]) && IsPathSeparator(path[1]);
  if (!cwd->empty() && cwd->front() == '/') {
    // The current directory is a host folder: a relative path stays on the
    // host; "C:x" has no current folder on drive C: and starts at its root,
    // as for any drive that is not the current one.
    if (ascii::HasDriveLetter(path) || unc) return FullPathName(path, "C:\\");
    Result<std::string> full = FullPathName(path, *cwd);
    if (!full) return full;
    return ToSlashes(std::move(*full));
  }
  return FullPathName(path, *cwd);
}

Result<std::string> LongPathName(std::string_view full_path) { return std::string(full_path); }

}  // namespace glent::platform
