// File operations on Windows path texts. The Win32 backend (fs_win.cpp)
// calls the W API directly; the POSIX backend (fs_posix.cpp) maps drive C:
// onto the host folder named by GLENT_SYSROOT (see host_path.h) and passes
// driveless "/..." paths through. Both pass the same contract tests.
#ifndef GLENT_PLATFORM_FS_H_
#define GLENT_PLATFORM_FS_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace glent::platform {

using FileTime = std::chrono::system_clock::time_point;

struct FileInfo {
  bool is_directory = false;
  std::int64_t size = 0;
  FileTime modified{};
};

// Errors name the operation and the path as the caller wrote it, followed by
// the system's own text: "open C:\x\y: The system cannot find the file
// specified." on Windows, "open C:\x\y: no such file or directory" on the
// host. A path that cannot be represented (a NUL inside; on the host another
// drive than C:) is kInvalidArgument.

// Status of the file or folder at `path`. When nothing is there (a missing
// file, or a missing folder on its path; on Windows also a missing drive,
// network server or share) the error is of kind kNotFound; a name that no
// file can have gives kInvalidArgument.
Result<FileInfo> Stat(std::string_view path);

// An open file. Move-only; the destructor closes a still-open file and drops
// any close error, so callers that care call Close() themselves.
class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Opens an existing file for reading. Other processes may read, write and
  // delete it meanwhile (on Windows: FILE_SHARE_READ|WRITE|DELETE). A folder
  // is refused with kIsDirectory.
  static Result<File> OpenForReading(std::string_view path);

  bool is_open() const;
  Result<FileInfo> Stat() const;
  // One read request; returns how many bytes arrived (0 at end of file).
  Result<std::size_t> Read(std::span<std::byte> buffer);
  // Closes the file and reports the operating system's close error.
  Status Close();

 private:
  File(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  std::intptr_t handle_ = -1;  // HANDLE or file descriptor
  std::string path_;           // as the caller named it, for error messages
};

// Writes `bytes` to `path`, creating or truncating it (0600 where permission
// bits apply). For state files and tests; not atomic.
Status WriteFile(std::string_view path, std::string_view bytes);

// Opens `path` for reading, creating it empty (0600) if it does not exist,
// and closes it at once; an existing file keeps its content.
Status CreateFileIfMissing(std::string_view path);

// Sets a file's access and modification times.
Status SetFileTimes(std::string_view path, FileTime accessed, FileTime modified);

struct DirEntry {
  std::string name;
  bool is_directory = false;
};
// The entries of a folder, without "." and "..", sorted by name in byte order.
Result<std::vector<DirEntry>> ListDirectory(std::string_view path);

// Creates the folder and any missing parents; an existing folder is fine.
Status MakeDirectories(std::string_view path);

// Makes a new, uniquely named folder under the temporary folder
// (`pattern_prefix` followed by random characters) and returns its path.
// The temporary folder is GetTempPathW on Windows; on the host $TMPDIR or
// /tmp, returned as a host path. A prefix holding a separator is refused.
Result<std::string> MakeTempDirectory(std::string_view pattern_prefix);

// Removes a file or a folder tree; a missing path is not an error. Links
// (symbolic links, junctions) are removed, never followed. An entry that
// cannot be removed (a file another process holds open on Windows, a folder
// without write permission) does not stop the removal: everything else
// goes, and the error is the first failure's, of its kind, followed by how
// many more entries stayed ("; 2 more entries stayed"). The folders above
// an entry that stayed stay too and are not counted.
Status RemoveAll(std::string_view path);

// The current directory as a path text (on the host: "C:\..." inside the
// sysroot, else the host path).
Result<std::string> CurrentDirectory();

}  // namespace glent::platform

#endif  // GLENT_PLATFORM_FS_H_
