#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "terminal.h"

namespace glent::doctor {
namespace {

// What PrepareStdout changed, to be put back. Written before `g_changed` is
// set, read only after it is taken back.
HANDLE g_console = nullptr;
UINT g_code_page = 0;    // 0: the code page was not changed
DWORD g_mode = 0;
bool g_mode_changed = false;
std::atomic<bool> g_changed{false};

// Ctrl+C, Ctrl+Break and closing the window end the process through the
// default handler (ExitProcess), which may not run the atexit list: the
// console is put back here first. FALSE hands the event on to that handler.
BOOL WINAPI OnConsoleEvent(DWORD) {
  RestoreStdout();
  return FALSE;
}

}  // namespace

bool PrepareStdout(bool want_colour) {
  // Line feeds as written (no CR added) and UTF-8 for the decorated prefixes.
  // The mode belongs to this process's C runtime and ends with it.
  _setmode(_fileno(stdout), _O_BINARY);
  HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return false;

  g_console = handle;
  g_mode = mode;
  const UINT code_page = GetConsoleOutputCP();
  const bool set_code_page = code_page != CP_UTF8 && code_page != 0;
  const bool set_mode = want_colour && (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0;
  if (set_code_page || set_mode) {
    g_code_page = set_code_page ? code_page : 0;
    g_mode_changed = set_mode;
    // Registered before anything changes, so there is no moment at which a
    // change could outlive the process.
    std::atexit(RestoreStdout);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    g_changed.store(true);
  }
  if (set_code_page) SetConsoleOutputCP(CP_UTF8);
  if (!want_colour) return false;
  if (!set_mode) return true;
  if (SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) return true;
  g_mode_changed = false;  // an old console without VT: nothing to put back
  return false;
}

void RestoreStdout() {
  if (!g_changed.exchange(false)) return;
  std::fflush(stdout);
  if (g_code_page != 0) SetConsoleOutputCP(g_code_page);
  if (g_mode_changed) SetConsoleMode(g_console, g_mode);
}

}  // namespace glent::doctor
