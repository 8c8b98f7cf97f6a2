// Service control wrapper on the Service Control Manager.
#include <windows.h>

#include <mutex>
#include <thread>

#include "platform/service.h"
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

}  // namespace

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

}  // namespace glent::platform
