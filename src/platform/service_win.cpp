// Service control wrapper on the Service Control Manager.
#include <windows.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

#include "platform/service.h"
#include "platform/service_win_internal.h"
#include "platform/utf16_win.h"

namespace glent::platform {

namespace {

// The dispatcher calls ServiceMain and the control handler without a
// context of ours, so the one service of this process is described here.
struct Run {
  std::wstring name;
  ServiceHandler* handler = nullptr;
  SERVICE_STATUS_HANDLE status_handle = nullptr;
  Channel<ChangeRequest> requests;
  Channel<ServiceStatus> status;
  // The last status the handler reported: recorded as the handler's report
  // is taken, before its send returns, and copied into a request as the
  // handler takes the request, so a request always carries the status the
  // handler reported last, however long it waited to be taken.
  std::mutex mu;
  ServiceStatus last;  // under mu
  DWORD register_error = ERROR_SUCCESS;

  Run() {
    status.SetHandOverHook([this](ServiceStatus& s) {
      std::lock_guard<std::mutex> lock(mu);
      last = s;
    });
    requests.SetHandOverHook([this](ChangeRequest& r) {
      std::lock_guard<std::mutex> lock(mu);
      r.current_status = last;
    });
  }
};
Run* g_run = nullptr;

void Report(Run& run, const ServiceStatus& s) {
  SERVICE_STATUS ss{};
  ss.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  ss.dwCurrentState = s.state;
  ss.dwControlsAccepted = s.accepts;
  ss.dwWin32ExitCode = s.win32_exit_code;
  ss.dwServiceSpecificExitCode = s.service_exit_code;
  ss.dwCheckPoint = s.checkpoint;
  ss.dwWaitHint = s.wait_hint;
  SetServiceStatus(run.status_handle, &ss);
}

DWORD WINAPI ControlHandler(DWORD control, DWORD event_type, LPVOID event_data, LPVOID context) {
  Run& run = *g_run;
  ChangeRequest request;
  request.command = control;
  request.event_type = event_type;
  request.event_data = reinterpret_cast<std::uintptr_t>(event_data);
  request.context = reinterpret_cast<std::uintptr_t>(context);
  // The current status is filled in as the loop takes the request. Waits
  // until the loop takes it; after Execute has returned the channel is
  // closed and this returns at once.
  run.requests.Send(request);
  return NO_ERROR;
}

void WINAPI ServiceMain(DWORD argc, LPWSTR* argv) {
  Run& run = *g_run;
  run.status_handle = RegisterServiceCtrlHandlerExW(run.name.c_str(), ControlHandler, nullptr);
  if (run.status_handle == nullptr) {
    run.register_error = GetLastError();
    return;
  }
  std::vector<std::string> args;
  for (DWORD i = 0; i < argc; ++i) args.push_back(win::Utf16ToUtf8(argv[i]));
  ExecuteResult result;
  std::thread exec([&] {
    result = run.handler->Execute(args, run.requests, run.status);
    run.status.Close();
  });
  while (std::optional<ServiceStatus> s = run.status.Receive()) Report(run, *s);
  exec.join();
  run.requests.Close();
  Report(run, StoppedStatus(result));
}

static_assert(static_cast<DWORD>(FailureActionType::kNone) == SC_ACTION_NONE);
static_assert(static_cast<DWORD>(FailureActionType::kRestart) == SC_ACTION_RESTART);

// Closes a handle of the SCM or of a service.
struct ScHandleCloser {
  void operator()(SC_HANDLE h) const { CloseServiceHandle(h); }
};
using ScHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ScHandleCloser>;

}  // namespace

namespace internal {

std::unique_ptr<Win32FailureActions> BuildFailureActionsW(const FailureActions& actions) {
  auto built = std::make_unique<Win32FailureActions>();
  for (const FailureAction& a : actions.actions) {
    built->actions.push_back(SC_ACTION{static_cast<SC_ACTION_TYPE>(a.type), a.delay_ms});
  }
  built->info.dwResetPeriod = actions.reset_period_s;
  built->info.lpRebootMsg = nullptr;
  built->info.lpCommand = nullptr;
  built->info.cActions = static_cast<DWORD>(built->actions.size());
  // A null array would leave the actions as they were; an empty one (with a
  // count of 0) removes them, which is what an empty list asks for.
  // (An empty vector's data() may well be null.)
  built->info.lpsaActions = built->actions.empty() ? &built->no_action : built->actions.data();
  return built;
}

}  // namespace internal

void RestrictDllSearchToSystemFolder() { SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32); }

Status RunService(std::string_view name, ServiceHandler& handler) {
  auto wname = win::Utf8ToUtf16(name);
  if (!wname) return Fail(wname.error());
  Run run;
  run.name = *wname;
  run.handler = &handler;
  g_run = &run;
  SERVICE_TABLE_ENTRYW table[] = {{run.name.data(), ServiceMain}, {nullptr, nullptr}};
  const BOOL ok = StartServiceCtrlDispatcherW(table);
  const DWORD error = ok ? run.register_error : GetLastError();
  g_run = nullptr;
  if (error != ERROR_SUCCESS) return Fail(win::Win32ErrorText(error));
  return {};
}

Status SetFailureActions(std::string_view name, const FailureActions& actions) {
  if (actions.actions.size() > kMaxFailureActions) {
    return Fail("set failure actions of " + std::string(name) + ": more than " +
                std::to_string(kMaxFailureActions) + " actions");
  }
  auto wname = win::Utf8ToUtf16(name);
  if (!wname) return Fail(wname.error());
  auto failed = [&](const char* step) {
    return Fail("set failure actions of " + std::string(name) + ": " + step + ": " +
                win::Win32ErrorText(GetLastError()));
  };
  ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!scm) return failed("OpenSCManagerW");
  // A restart action needs the handle to carry SERVICE_START as well.
  ScHandle service(OpenServiceW(scm.get(), wname->c_str(), SERVICE_CHANGE_CONFIG | SERVICE_START));
  if (!service) return failed("OpenServiceW");
  const auto built = internal::BuildFailureActionsW(actions);
  // SERVICE_CONFIG_FAILURE_ACTIONS_FLAG is deliberately not set: without it
  // only a process that ends without reporting SERVICE_STOPPED counts as a
  // failure. When overseer ends by itself the service reports stopped with
  // exit code 0, and that must not restart it.
  if (!ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &built->info)) {
    return failed("ChangeServiceConfig2W");
  }
  return {};
}

}  // namespace glent::platform
