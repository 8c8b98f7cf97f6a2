// The service's state and configuration from the Service Control Manager.
// Wine 8 answers QueryServiceConfig2W for the failure actions with
// ERROR_INVALID_LEVEL; that answer is recorded as it comes.
#include <windows.h>

#include <memory>

#include "internal/bundle/platform_facts.h"
#include "internal/bundle/service_facts_common.h"
#include "platform/utf16_win.h"

namespace glent::bundle {

using nlohmann::json;
using platform::win::Utf16ToUtf8;
using platform::win::Win32ErrorText;

namespace {

// Owns one SCM handle and closes it on destruction, so each early return in ServiceFacts releases
// the handles opened so far; the service handle, declared later, is closed before the manager.
struct ScHandle {
  SC_HANDLE h = nullptr;
  ~ScHandle() {
    if (h != nullptr) CloseServiceHandle(h);
  }
};

// The configuration query of `level` in a buffer of the size the SCM asks
// for (at most 64 KiB: a service's configuration is far smaller).
std::unique_ptr<unsigned char[]> QueryConfig2(SC_HANDLE service, DWORD level, DWORD* error) {
  DWORD needed = 0;
  // The first call, with no buffer, only asks for the size and leaves the byte count in needed.
  QueryServiceConfig2W(service, level, nullptr, 0, &needed);
  // Zero means the size query failed outright, and sizes past 64 KiB are refused; either way the
  // caller gets the last error code and no buffer.
  if (needed == 0 || needed > (64u << 10)) {
    *error = GetLastError();
    return nullptr;
  }
  auto buffer = std::make_unique<unsigned char[]>(needed);
  if (!QueryServiceConfig2W(service, level, buffer.get(), needed, &needed)) {
    *error = GetLastError();
    return nullptr;
  }
  return buffer;
}

// Names the failure action types; any other value is shown with its number.
std::string ActionName(SC_ACTION_TYPE type) {
  switch (type) {
    case SC_ACTION_NONE:
      return "none";
    case SC_ACTION_RESTART:
      return "restart";
    case SC_ACTION_REBOOT:
      return "reboot";
    case SC_ACTION_RUN_COMMAND:
      return "run command";
    default:
      return "unknown (" + std::to_string(static_cast<int>(type)) + ")";
  }
}

}  // namespace

// Builds the JSON facts for one service. A failure to convert the name, reach the SCM or open the
// service ends with only name and error; later query failures are recorded under their own *_error
// keys, and the rest still runs.
json ServiceFacts(Collection& c, std::string_view name) {
  json out = {{"name", std::string(name)}};
  Result<std::wstring> wide_name = platform::win::Utf8ToUtf16(name);
  if (!wide_name) {
    out["error"] = wide_name.error().message();
    return out;
  }
  ScHandle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)};
  if (manager.h == nullptr) {
    out["error"] = "OpenSCManager: " + Win32ErrorText(GetLastError());
    return out;
  }
  ScHandle service{
      OpenServiceW(manager.h, wide_name->c_str(), SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG)};
  if (service.h == nullptr) {
    const DWORD error = GetLastError();
    // A missing service is reported plainly as not installed rather than as a Win32 error text.
    out["error"] = error == ERROR_SERVICE_DOES_NOT_EXIST ? "not installed"
                                                         : "OpenService: " + Win32ErrorText(error);
    return out;
  }
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  // SERVICE_STATUS_PROCESS has a fixed size, so one call with the struct itself as the buffer
  // suffices.
  if (QueryServiceStatusEx(service.h, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                           sizeof(status), &needed)) {
    out["state"] = StateName(status.dwCurrentState);
    out["process_id"] = status.dwProcessId;
    out["win32_exit_code"] = status.dwWin32ExitCode;
    out["service_exit_code"] = status.dwServiceSpecificExitCode;
  } else {
    out["state_error"] = Win32ErrorText(GetLastError());
  }
  // Size query first: the buffer must also hold the strings the configuration points into.
  QueryServiceConfigW(service.h, nullptr, 0, &needed);
  if (needed > 0 && needed <= (64u << 10)) {
    auto buffer = std::make_unique<unsigned char[]>(needed);
    // The struct sits at the buffer's start and its string pointers point into the same buffer, so
    // buffer must outlive every use of config.
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.get());
    if (QueryServiceConfigW(service.h, config, needed, &needed)) {
      out["start_type"] = StartTypeName(config->dwStartType);
      if (config->lpServiceStartName != nullptr) {
        // Account, path and display name each pass through the collection's Text before they are
        // stored.
        out["account"] = c.Text(Utf16ToUtf8(config->lpServiceStartName));
      }
      if (config->lpBinaryPathName != nullptr) {
        out["program_path"] = c.Text(Utf16ToUtf8(config->lpBinaryPathName));
      }
      if (config->lpDisplayName != nullptr) {
        out["display_name"] = c.Text(Utf16ToUtf8(config->lpDisplayName));
      }
    } else {
      out["configuration_error"] = Win32ErrorText(GetLastError());
    }
  } else {
    out["configuration_error"] = Win32ErrorText(GetLastError());
  }
  // error is shared by both QueryConfig2 calls and is read only when the call that set it has
  // failed.
  DWORD error = 0;
  if (auto buffer = QueryConfig2(service.h, SERVICE_CONFIG_FAILURE_ACTIONS, &error)) {
    const auto* actions = reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(buffer.get());
    json list = json::array();
    // At most 16 actions are listed, whatever count the SCM reports.
    for (DWORD i = 0; i < actions->cActions && i < 16; ++i) {
      list.push_back({{"type", ActionName(actions->lpsaActions[i].Type)},
                      {"delay_ms", actions->lpsaActions[i].Delay}});
    }
    out["failure_actions"] = {{"reset_period_seconds", actions->dwResetPeriod},
                              {"actions", std::move(list)}};
    if (actions->lpCommand != nullptr) {
      out["failure_actions"]["command"] = c.Text(Utf16ToUtf8(actions->lpCommand));
    }
  } else {
    out["failure_actions_error"] = Win32ErrorText(error);
  }
  if (auto buffer = QueryConfig2(service.h, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &error)) {
    // The flag's FALSE or nonzero value becomes a JSON boolean.
    out["failure_actions_on_non_crash_failures"] =
        reinterpret_cast<const SERVICE_FAILURE_ACTIONS_FLAG*>(buffer.get())
            ->fFailureActionsOnNonCrashFailures != FALSE;
  } else {
    out["failure_actions_flag_error"] = Win32ErrorText(error);
  }
  return out;
}

}  // namespace glent::bundle
