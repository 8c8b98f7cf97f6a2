// Who owns the agent's data folder and who may write in it. The LocalSystem
// service and the rest of the agent read and write C:\ProgramData\Glent, so
// nothing in there may be planted by a standard user or stay under one's
// control: a file a user owns stays theirs (its owner may always rewrite its
// DACL), so the service takes ownership of whatever is not owned by SYSTEM or
// Administrators and gives it the folder's inherited access rules, and
// removes links that such a user made. A file that needs either and has
// other names as well (a hard link, maybe to a file elsewhere) loses only
// its name in the folder: taking it over would change that other file.
//
// Windows (security_win.cpp): the folder gets a protected DACL (SYSTEM and
// Administrators full control, Users read and execute); entries get owner
// SYSTEM and the DACL they inherit from it. Host (security_posix.cpp): the
// mapped folder is owned by the service's user, mode 0755; entries owned by
// anyone but that user or root are given to it, and nothing keeps group or
// other write.
//
// Links (symbolic links, junctions, host symlinks) are never followed: an
// entry is always the link itself, and a folder that is a link is not
// walked.
#ifndef GLENT_PLATFORM_SECURITY_H_
#define GLENT_PLATFORM_SECURITY_H_

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "platform/eventlog.h"

namespace glent::platform {

// The record of a completed walk, a file in the folder itself. It counts only
// when a trusted owner wrote it, no one else may write it, and it names the
// folder it lies in (so that a copy, a hard link or a folder made anew does
// not pass).
inline constexpr std::string_view kFolderRecordName = "folder-secured.txt";

// Bounds of one walk. A tree past either bound is repaired as far as the
// walk got, is reported, and is walked again at the next start (no record
// is written). An osquery database holds some hundred files; the time bound
// stays well inside the 30 s in which Windows expects a started service to
// reach its control dispatcher.
inline constexpr std::size_t kMaxFolderEntries = 100000;
inline constexpr int kMaxFolderDepth = 32;
inline constexpr std::chrono::seconds kFolderWalkBound{20};

// What an entry is, as far as the repair decision goes.
struct EntryState {
  bool is_link = false;        // a symbolic link or junction (never followed)
  bool trusted_owner = false;  // SYSTEM or Administrators; on the host the service's user or root
  bool others_can_write = false;  // someone other than a trusted owner may change it
  // A file that has other names too (hard links), which may lie outside the
  // folder: repairing it would change that file where it lies.
  bool other_names = false;
};

enum class Repair {
  kNone,
  kTakeOwnership,  // owner becomes SYSTEM (the service's user), access as inherited
  kResetAccess,    // owner stays, access as inherited
  kRemoveLink,     // a link a user made: removed, its target left alone
  kRemoveName,     // this name of a file with other names: removed, the file left alone
};

// The one decision for every entry inside the folder.
Repair DecideRepair(const EntryState& entry);

struct FolderChange {
  Repair what = Repair::kNone;
  std::string path;            // Windows path text
  std::string previous_owner;  // a SID string, or "uid N" on the host
};

struct FolderCheck {
  bool walked = false;          // false: the record and the folder's own descriptor held
  bool folder_created = false;  // the folder was missing and was made with its descriptor
  std::size_t entries = 0;      // entries looked at below the folder
  std::vector<FolderChange> changes;
  std::vector<std::string> failures;  // entries that could not be examined or repaired
};

// Makes `folder` safe as described above: creates it with its descriptor
// when missing; when it is already safe (owner and access) and holds a valid
// record of a completed walk, returns at once with walked == false.
// Otherwise secures the folder itself, walks it (within the bounds above),
// repairs what DecideRepair says, and writes the record when every entry was
// reached and none failed. The error case: the folder itself could not be
// examined or secured (e.g. it is a link a trusted owner made, or a file).
Result<FolderCheck> SecureDataFolder(std::string_view folder);

// The Event Log lines for a check of `folder`: none when nothing had to
// change; a warning naming what was changed (the first 20 changes) and an
// error naming what could not be examined or repaired.
std::vector<std::pair<EventType, std::string>> DescribeFolderCheck(
    std::string_view folder, const Result<FolderCheck>& check);

}  // namespace glent::platform

#endif  // GLENT_PLATFORM_SECURITY_H_
