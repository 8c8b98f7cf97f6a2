// Internals of the data folder's check shared by both backends and their
// tests. Plain types only.
#ifndef GLENT_PLATFORM_SECURITY_INTERNAL_H_
#define GLENT_PLATFORM_SECURITY_INTERNAL_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/security.h"

namespace glent::platform::internal {

// The text of the record of a completed walk over the folder whose identity
// (as the backend reads it from the open folder) is `identity`. The leading
// version lets a later change of the rules force one more walk.
std::string FolderRecordText(std::string_view identity);

// The bounds of one walk (security.h gives the ones the service uses).
struct WalkBounds {
  std::size_t max_entries = kMaxFolderEntries;
  int max_depth = kMaxFolderDepth;
  std::chrono::milliseconds time = kFolderWalkBound;
};
// SecureDataFolder within other bounds, for tests of the bounds themselves.
Result<FolderCheck> SecureFolderWithin(std::string_view folder, const WalkBounds& bounds);

// The longest record read back; anything longer is not a record.
inline constexpr std::size_t kMaxFolderRecordBytes = 512;

#if defined(_WIN32)
// The descriptor of an object as the Win32 backend judges it, from its SDDL.
struct DescriptorState {
  bool trusted_owner = false;
  bool others_can_write = false;
  std::string owner;  // the owner's SID string ("S-1-5-18")
};
Result<DescriptorState> ClassifyDescriptorSddl(std::string_view sddl);

// The data folder's own descriptor, and what an entry inside it inherits
// (a folder, or a file), as SDDL: owner and DACL.
Result<std::string> FolderDescriptorSddl();
Result<std::string> InheritedDescriptorSddl(bool is_directory);

// Lets a test under Wine, which keeps no descriptor that is set, stand in for
// the file system's descriptors and see what the walk applies. Not thread
// safe; set it before a check and clear it after.
struct SecuritySeam {
  // When set, gives the SDDL ("O:...D:...") of the object at `path` (a Win32
  // path text, as the walk opens it) in place of what GetSecurityInfo reads.
  std::function<std::string(std::string_view path)> read_sddl;
  // When set, sees each descriptor the walk applies (its SDDL, owner only
  // when the owner is set) before it is applied; returning false makes the
  // call fail as access denied.
  std::function<bool(std::string_view path, std::string_view sddl)> on_apply;
  // When set, sees each link the walk removes; false makes it fail.
  std::function<bool(std::string_view path)> on_remove;
};
void SetSecuritySeamForTest(const SecuritySeam* seam);
#endif

}  // namespace glent::platform::internal

#endif  // GLENT_PLATFORM_SECURITY_INTERNAL_H_
