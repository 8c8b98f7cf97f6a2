// glent-service-control NAME CODE: sends control CODE (decimal: 2 pause,
// 3 continue, 4 interrogate, or any other) to the service NAME through the
// Service Control Manager and prints the state it reports back. For the
// Windows tests: Wine's sc knows no pause, continue or interrogate.
// Exit status 0 when the SCM accepted the control, 1 otherwise.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: glent-service-control NAME CODE\n");
    return 1;
  }
  const DWORD code = static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10));
  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (scm == nullptr) {
    std::fprintf(stderr, "OpenSCManagerW: error %lu\n", GetLastError());
    return 1;
  }
  SC_HANDLE service = OpenServiceW(scm, argv[1],
                                   SERVICE_PAUSE_CONTINUE | SERVICE_INTERROGATE |
                                       SERVICE_USER_DEFINED_CONTROL | SERVICE_QUERY_STATUS);
  if (service == nullptr) {
    std::fprintf(stderr, "OpenServiceW: error %lu\n", GetLastError());
    CloseServiceHandle(scm);
    return 1;
  }
  SERVICE_STATUS status{};
  const BOOL ok = ControlService(service, code, &status);
  const DWORD error = GetLastError();
  CloseServiceHandle(service);
  CloseServiceHandle(scm);
  if (!ok) {
    std::fprintf(stderr, "ControlService: error %lu\n", error);
    return 1;
  }
  std::printf("state %lu accepts %lu\n", status.dwCurrentState, status.dwControlsAccepted);
  return 0;
}
