// What the bundle asks of the operating system beyond the platform layer:
// a program's version resource and Authenticode signature, a file's owner
// and access rules, the system's version, uptime and zone, the tail of a
// file, the service's configuration and the Event Log. Windows:
// platform_facts_win.cpp, service_facts_win.cpp, event_log_win.cpp (the
// Win32 calls). Host: the _posix.cpp files, from the stand-ins, saying what
// the host cannot tell.
#ifndef GLENT_INTERNAL_BUNDLE_PLATFORM_FACTS_H_
#define GLENT_INTERNAL_BUNDLE_PLATFORM_FACTS_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "internal/bundle/collection.h"
#include "platform/fs.h"

namespace glent::bundle {

// {"file_version": "1.2.3.4", "product_version": "1.2.3.4"} from the fixed
// part of the version resource, or {"version": "no version resource"}.
nlohmann::json ProgramVersion(std::string_view path);

// {"signer": "<subject of the signing certificate>" or null, "verified":
// bool, "result": "<WinVerifyTrust's answer>"}; revocation is not checked
// (no network), and only URLs already cached are used.
nlohmann::json ProgramSignature(std::string_view path);

// {"owner": "<account>", "owner_sid": "S-...", "dacl": "<SDDL>"}; on the
// host {"owner": "<user> (uid N)", "mode": "0600"}. An error as {"error"}.
nlohmann::json FileSecurity(std::string_view path);

// {"os": ..., "uptime_seconds": N, "time_zone": ...}.
nlohmann::json SystemFacts();

struct Tail {
  std::string bytes;      // the last bytes of the file
  std::int64_t size = 0;  // the file's whole size
};
// The last `max_bytes` bytes of the file at `path` (all of it when it is
// smaller), read from there: a file of any size costs `max_bytes`.
Result<Tail> ReadTail(std::string_view path, std::size_t max_bytes);

struct FolderEntry {
  std::string name;
  bool is_directory = false;
  bool is_link = false;   // a symbolic link or junction: listed, never entered
  bool is_other = false;  // a FIFO, socket or device: listed, never read
  std::int64_t size = 0;
  platform::FileTime modified{};
};
struct Folder {
  std::vector<FolderEntry> entries;  // sorted by name in byte order
  bool more = false;                 // the folder held more than were kept
};
// At most `max_entries` entries of the folder at `path`, read one by one
// (readdir, FindNextFileW), so a folder of any size costs that many.
Result<Folder> ListFolder(std::string_view path, std::size_t max_entries);

// The service `name` ("Glent" for the bundle; tests install their own):
// state, start type, account, program path, failure actions.
nlohmann::json ServiceFacts(Collection& collection, std::string_view name);

// One event as the bundle keeps it.
struct EventRecord {
  std::string source;
  std::uint32_t id = 0;
  int type = 0;  // 1 error, 2 warning, 4 information, ...
  std::optional<std::chrono::system_clock::time_point> time;
  std::string message;  // the insertion strings, joined by " | "
};
struct EventQuery {
  std::string log;  // "Application", "System"
  std::function<bool(const EventRecord&)> keep;
  std::size_t max_events = 0;
  std::chrono::system_clock::time_point since;
};
// The newest events of `query.log` that `keep` takes, newest first, back to
// `since`, at most `max_events`; {"events": [...], "note": ...}.
nlohmann::json ReadEvents(Collection& collection, const EventQuery& query);

}  // namespace glent::bundle

#endif  // GLENT_INTERNAL_BUNDLE_PLATFORM_FACTS_H_
