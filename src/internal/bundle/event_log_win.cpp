// The Event Log through the classic API (OpenEventLogW, ReadEventLogW
// backwards), which every Windows since NT has and which needs no message
// files: an event is kept as its source, id, type, time and insertion
// strings. Wine 8's advapi32 opens a log but ReadEventLogW returns no
// records, so under Wine every query comes back empty with the reason.
#include <windows.h>

#include <memory>

#include "internal/bundle/platform_facts.h"
#include "internal/bundle/time_text.h"
#include "platform/utf16_win.h"

namespace glent::bundle {

using nlohmann::json;
using platform::win::Utf16ToUtf8;
using platform::win::Win32ErrorText;

namespace {
constexpr std::size_t kMaxMessageBytes = 4096;
constexpr DWORD kBufferBytes = 64 << 10;
// The records read, kept or not: a log of any size costs at most this many.
constexpr std::size_t kMaxRecordsRead = 200000;

// A NUL-terminated UTF-16 string at `at` in the record, never past `end`.
std::wstring_view StringAt(const unsigned char* at, const unsigned char* end) {
  const auto* p = reinterpret_cast<const wchar_t*>(at);
  const auto* stop = reinterpret_cast<const wchar_t*>(end);
  const wchar_t* q = p;
  while (q < stop && *q != L'\0') ++q;
  return std::wstring_view(p, static_cast<std::size_t>(q - p));
}
}  // namespace

json ReadEvents(Collection& c, const EventQuery& query) {
  json out = {{"log", query.log}};
  Result<std::wstring> name = platform::win::Utf8ToUtf16(query.log);
  if (!name) {
    out["error"] = name.error().message();
    return out;
  }
  const HANDLE log = OpenEventLogW(nullptr, name->c_str());
  if (log == nullptr) {
    out["error"] = "OpenEventLog: " + Win32ErrorText(GetLastError());
    return out;
  }
  const std::int64_t since =
      std::chrono::duration_cast<std::chrono::seconds>(query.since.time_since_epoch()).count();
  auto buffer = std::make_unique<unsigned char[]>(kBufferBytes);
  json events = json::array();
  std::size_t read = 0;
  bool done = false;
  while (!done && !c.Late()) {
    DWORD got = 0, needed = 0;
    if (!ReadEventLogW(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, 0, buffer.get(),
                       kBufferBytes, &got, &needed)) {
      const DWORD error = GetLastError();
      if (error != ERROR_HANDLE_EOF) out["read_error"] = Win32ErrorText(error);
      break;
    }
    if (got == 0) break;
    for (DWORD offset = 0; offset + sizeof(EVENTLOGRECORD) <= got && !done;) {
      const auto* record = reinterpret_cast<const EVENTLOGRECORD*>(buffer.get() + offset);
      if (record->Length < sizeof(EVENTLOGRECORD) || offset + record->Length > got) {
        done = true;
        break;
      }
      const unsigned char* base = buffer.get() + offset;
      const unsigned char* end = base + record->Length;
      offset += record->Length;
      if (++read > kMaxRecordsRead || static_cast<std::int64_t>(record->TimeGenerated) < since) {
        done = true;
        break;
      }
      EventRecord event;
      event.source = Utf16ToUtf8(StringAt(base + sizeof(EVENTLOGRECORD), end));
      event.id = record->EventID & 0xFFFF;
      event.type = record->EventType;
      event.time =
          std::chrono::system_clock::time_point(std::chrono::seconds(record->TimeGenerated));
      const unsigned char* s = base + record->StringOffset;
      for (WORD i = 0; i < record->NumStrings && s < end; ++i) {
        const std::wstring_view text = StringAt(s, end);
        if (i > 0) event.message += " | ";
        event.message += Utf16ToUtf8(text);
        s += (text.size() + 1) * sizeof(wchar_t);
      }
      if (!query.keep(event)) continue;
      std::string message = c.Text(event.message);
      if (message.size() > kMaxMessageBytes) message.resize(kMaxMessageBytes);
      events.push_back({{"time", FormatUtc(*event.time)},
                        {"source", c.Text(event.source)},
                        {"id", event.id},
                        {"type", event.type},
                        {"message", std::move(message)}});
      if (events.size() == query.max_events) done = true;
    }
  }
  CloseEventLog(log);
  if (c.Late()) out["stopped"] = "time limit";
  if (events.empty() && !out.contains("read_error")) {
    out["note"] = "no records were read (under Wine, ReadEventLogW returns none)";
  }
  out["events"] = std::move(events);
  return out;
}

}  // namespace glent::bundle
