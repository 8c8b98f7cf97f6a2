// The Windows Event Log: registering a source in the Application log and
// writing one-string events to it. Windows (eventlog_win.cpp):
// RegisterEventSourceW, ReportEventW, DeregisterEventSource. Host
// (eventlog_posix.cpp): JSON lines
//   {"source":"Glent","type":1,"id":1,"message":"..."}
// appended to $GLENT_SYSROOT/Windows/System32/winevt/Logs/Application.jsonl,
// one write per line, so lines from several threads or processes never mix.
#ifndef GLENT_PLATFORM_EVENTLOG_H_
#define GLENT_PLATFORM_EVENTLOG_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace glent::platform {

enum class EventType : std::uint16_t {
  kError = 1,
  kWarning = 2,
  kInformation = 4,
};

// The key under HKEY_LOCAL_MACHINE that holds the Application log's sources.
inline constexpr std::string_view kApplicationLogKey =
    "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";

// Registers `source` in the Application log: creates its key and writes
// "CustomSource" (REG_DWORD 1), "EventMessageFile" (`message_file`, as
// REG_EXPAND_SZ) and "TypesSupported" (`types`), in that order; a failed
// write leaves the later values unwritten. When the key exists already
// nothing is written and the error is of kind kAlreadyExists.
Status InstallEventSource(std::string_view source, std::string_view message_file,
                          std::uint32_t types);

// An open source. Writes may come from any thread.
class EventLog {
 public:
  // Opens `source` on the local computer.
  static Result<std::unique_ptr<EventLog>> Open(std::string_view source);
  virtual ~EventLog() = default;

  // One event with category 0, no user SID and no raw data, whose only
  // string is `message`.
  virtual Status Write(EventType type, std::uint32_t event_id, std::string_view message) = 0;
};

}  // namespace glent::platform

#endif  // GLENT_PLATFORM_EVENTLOG_H_
