#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "internal/bundle/owner_only_file.h"
#include "platform/host_path.h"

namespace glent::bundle {
namespace {

Error Errno(std::string_view op, std::string_view path, int code) {
  return Error(StrFormat("%.*s %.*s: %s", static_cast<int>(op.size()), op.data(),
                         static_cast<int>(path.size()), path.data(), std::strerror(code)),
               code == EEXIST   ? ErrorKind::kAlreadyExists
               : code == ENOENT ? ErrorKind::kNotFound
               : code == EACCES ? ErrorKind::kPermissionDenied
                                : ErrorKind::kOther);
}

}  // namespace

Result<OwnerOnlyFile> OwnerOnlyFile::Create(std::string_view path) {
  Result<std::string> host = platform::HostPath(path);
  if (!host)
    return FailWrapped(StrFormat("create %.*s", static_cast<int>(path.size()), path.data()),
                       std::move(host.error()));
  // O_EXCL also refuses a symbolic link at the path, even one that points
  // nowhere; O_NOFOLLOW says so twice. The mode is set at creation, so no
  // other user ever has a moment to open it.
  const int fd = ::open(host->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(Errno("create", path, errno));
  // A umask can only take bits away; fchmod makes sure of the 0600 even so.
  if (::fchmod(fd, 0600) != 0) {
    const int code = errno;
    ::close(fd);
    ::unlink(host->c_str());
    return Fail(Errno("chmod", path, code));
  }
  return OwnerOnlyFile(fd, *host);
}

OwnerOnlyFile::OwnerOnlyFile(OwnerOnlyFile&& other) noexcept
    : handle_(other.handle_), path_(std::move(other.path_)) {
  other.handle_ = -1;
}

OwnerOnlyFile::~OwnerOnlyFile() { Discard(); }

void OwnerOnlyFile::Discard() {
  if (handle_ < 0) return;
  ::close(static_cast<int>(handle_));
  ::unlink(path_.c_str());
  handle_ = -1;
}

Status OwnerOnlyFile::Write(std::string_view bytes) {
  if (handle_ < 0) return Fail("write " + path_ + ": the file is closed");
  while (!bytes.empty()) {
    const ssize_t n = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Errno("write", path_, errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status OwnerOnlyFile::Commit() {
  if (handle_ < 0) return Fail("close " + path_ + ": the file is closed");
  const int fd = static_cast<int>(handle_);
  if (::fsync(fd) != 0) {
    const int code = errno;
    Discard();
    return Fail(Errno("sync", path_, code));
  }
  handle_ = -1;
  if (::close(fd) != 0) {
    const int code = errno;
    ::unlink(path_.c_str());
    return Fail(Errno("close", path_, code));
  }
  return {};
}

}  // namespace glent::bundle
