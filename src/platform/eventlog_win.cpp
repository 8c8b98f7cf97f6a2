// Event Log through RegisterEventSourceW / ReportEventW.
#include <windows.h>

#include "platform/eventlog.h"
#include "platform/utf16_win.h"

namespace glent::platform {

namespace {

// Owns the handle RegisterEventSourceW returned and deregisters it when destroyed.
class WinEventLog : public EventLog {
 public:
  explicit WinEventLog(HANDLE handle) : handle_(handle) {}
  ~WinEventLog() override { DeregisterEventSource(handle_); }

  Status Write(EventType type, std::uint32_t event_id, std::string_view message) override {
    auto text = win::Utf8ToUtf16(message);
    // A message that is not valid UTF-8 still gets written, as far as it goes.
    std::wstring wide = text ? std::move(*text) : std::wstring(L"(message not valid UTF-8)");
    // Points into `wide`, which lives until Write returns and so outlasts the ReportEventW call.
    LPCWSTR strings[1] = {wide.c_str()};
    // The event type goes in as the WORD value (1, 2 or 4) with category 0 and one string; a FALSE
    // return means the event was not written.
    if (!ReportEventW(handle_, static_cast<WORD>(type), 0, event_id, nullptr, 1, 0, strings,
                      nullptr)) {
      return Fail(win::LastWin32Error("write event log", ""));
    }
    return {};
  }

 private:
  HANDLE handle_;
};

}  // namespace

Result<std::unique_ptr<EventLog>> EventLog::Open(std::string_view source) {
  auto wsource = win::Utf8ToUtf16(source);
  if (!wsource) return Fail(wsource.error());
  HANDLE handle = RegisterEventSourceW(nullptr, wsource->c_str());
  // A null handle means registration failed; the error names the source as the caller passed it.
  if (handle == nullptr) return Fail(win::LastWin32Error("open event log", source));
  return std::unique_ptr<EventLog>(new WinEventLog(handle));
}

}  // namespace glent::platform
