// The launch guard: every program the agent starts is prepared here, and
// only a program that lies in the system folder or in the install folder
// gets a command. Eight system sub-folders that any user may write to (task
// and spool folders, key stores) are refused although they lie inside the
// system folder: a program placed there must not run with the agent's
// rights.
#ifndef GLENT_INTERNAL_HELPERS_EXEC_H_
#define GLENT_INTERNAL_HELPERS_EXEC_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "platform/process.h"

namespace glent::helpers {

// A guarded command: prepared, not started. The caller sets its streams,
// starts it and waits for it. The command is made from `name` exactly as
// given; the process facility looks the program up again when it starts
// (adding ".exe" to a path without extension). A refused or unresolvable
// name gives no command and the guard's error:
//   "path to executable not allowed: NAME"
// or the lookup's own error. An allowed path whose file does not exist
// still gives a command; starting it fails.
Result<platform::Command> CmdCheckExec(std::string_view name, std::vector<std::string> args);

// The same, bound to `context`: when the context ends (deadline or cancel)
// while the process runs, the process is killed.
Result<platform::Command> CmdCheckExecContext(const Context& context, std::string_view name,
                                              std::vector<std::string> args);

// ---- The guard's parts, for its own tests and for callers that decide
// ---- themselves what to do with a refusal.

// Why a full path was allowed or refused.
enum class PathVerdict {
  kAllowed,            // inside allowed folder `entry`
  kRefusedFolder,      // inside refused folder `entry` (which wins over any allowed one)
  kOutsideAllowed,     // inside neither allowed folder
  kLookalikeFolder,    // an allowed folder's name spelt with a letter that only
                       // case mapping turns into the folder's ("Program Fİles")
  kStreamName,         // names an alternate data stream ("x:stream", "dir::$INDEX_ALLOCATION")
  kUnresolvedSegment,  // keeps a "." or ".." segment that the system would resolve again
  kInvalidText,        // not valid UTF-8 (overlong form, stray byte, surrogate): names no file
};

struct PathDecision {
  bool allowed = false;
  PathVerdict verdict = PathVerdict::kOutsideAllowed;
  int entry = 0;  // 1-based row of the table whose prefix matched, or 0
};

// Applies the two folder tables to a full path (as FullPathName gives it).
PathDecision decideFullPath(std::string_view full_path);

// Resolves `path` the way the system resolves a program for execution
// (absolute: as it is; otherwise by program lookup, refusing a bare name
// found through the current directory), makes it a full path with short
// names expanded, and decides. The error is set only when the path cannot
// be resolved; a refused path is false with no error.
Result<bool> isPathAllowed(std::string_view path);

// isPathAllowed's error unchanged, nothing when allowed, else
// "path to executable not allowed: PATH" with `path` as the caller wrote it.
Status checkExecPermissions(std::string_view path);

}  // namespace glent::helpers

#endif  // GLENT_INTERNAL_HELPERS_EXEC_H_
