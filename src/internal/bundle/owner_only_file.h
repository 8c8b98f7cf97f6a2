// The file the bundle is written to: made new (an existing file or link at
// the path is refused, never followed or replaced) and readable only by its
// owner and the administrators from the moment it exists, not after a
// later change of permissions. Host: open(O_CREAT|O_EXCL|O_NOFOLLOW) with
// mode 0600. Windows: CreateFileW(CREATE_NEW) with a protected DACL in its
// SECURITY_ATTRIBUTES that grants full access to SYSTEM, Administrators and
// the user that runs the program, and inherits nothing from the folder.
#ifndef GLENT_INTERNAL_BUNDLE_OWNER_ONLY_FILE_H_
#define GLENT_INTERNAL_BUNDLE_OWNER_ONLY_FILE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace glent::bundle {

class OwnerOnlyFile {
 public:
  // `path` is a path text as the user gave it (on the host a host path, or a
  // Windows path inside the mapped drive C:).
  static Result<OwnerOnlyFile> Create(std::string_view path);

  OwnerOnlyFile(OwnerOnlyFile&& other) noexcept;
  OwnerOnlyFile& operator=(OwnerOnlyFile&&) = delete;
  OwnerOnlyFile(const OwnerOnlyFile&) = delete;
  // A file that was not committed is closed and removed: a half-written
  // bundle is no bundle.
  ~OwnerOnlyFile();

  Status Write(std::string_view bytes);
  // Flushes it to disk and closes it; the file stays.
  Status Commit();

 private:
  OwnerOnlyFile(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  void Discard();
  std::intptr_t handle_ = -1;  // HANDLE or file descriptor
  std::string path_;           // as the system names it, for removal
};

// The security descriptor (SDDL) the Windows file is created with, for the
// user whose SID is `owner_sid` ("S-1-5-21-..."): a protected DACL ("P", so
// nothing is inherited from the folder) granting full access (FA) to
// SYSTEM (SY), the Administrators group (BA) and the owner, and no one else.
std::string OwnerOnlySddl(std::string_view owner_sid);

}  // namespace glent::bundle

#endif  // GLENT_INTERNAL_BUNDLE_OWNER_ONLY_FILE_H_
