// The hidden top-level window that hears the session's end. It must be a
// top-level window: a message-only window (parent HWND_MESSAGE) is left out
// of the broadcasts that carry WM_QUERYENDSESSION and WM_ENDSESSION. It is
// never shown (no WS_VISIBLE, and a tool window should anything show it, so
// it never gets a taskbar button), and it takes no input.
#include <windows.h>

#include "cmd/enrollui/session_end.h"

namespace glent::enrollui {
namespace {

void (*on_end)() = nullptr;

LRESULT CALLBACK SessionEndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_QUERYENDSESSION:
      // Never stands in the way of a logoff or a shutdown: the clean-up
      // waits for WM_ENDSESSION, which may still say the session goes on.
      return TRUE;
    case WM_ENDSESSION:
      // wParam FALSE: someone refused, the session goes on, and so do we.
      // TRUE: the session ends, for a logoff, a shutdown or a restart
      // (lParam says which; all three end the browser with us). The
      // system ends the process once every window has answered, and shows
      // the user what still has not after about five seconds, so the
      // clean-up runs here, before the answer.
      if (wparam && on_end) on_end();
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

DWORD WINAPI SessionEndThread(LPVOID) {
  const HINSTANCE module = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = SessionEndProc;
  window_class.hInstance = module;
  window_class.lpszClassName = kSessionEndWindowClass;
  const HWND window =
      RegisterClassExW(&window_class) == 0
          ? nullptr
          : CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, kSessionEndWindowClass, L"",
                            WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, module, nullptr);
  if (window == nullptr) return GetLastError();
  // The session's messages are sent, not posted: GetMessageW delivers them
  // to the window procedure while it waits. Nothing posts WM_QUIT here; the
  // thread ends with the process.
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}

}  // namespace

void WatchSessionEnd(void (*on_session_end)()) {
  on_end = on_session_end;
  // A small stack: the thread only runs a message loop.
  const HANDLE thread = CreateThread(nullptr, 64 * 1024, SessionEndThread, nullptr,
                                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  // Nobody waits for it: should the program end first (the runs that end
  // at once), ExitProcess ends this thread wherever it is.
  if (thread != nullptr) CloseHandle(thread);
}

}  // namespace glent::enrollui
