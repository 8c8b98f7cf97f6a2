#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "terminal.h"

namespace glent::doctor {

bool PrepareStdout(bool want_colour) {
  // Line feeds as written (no CR added) and UTF-8 for the decorated prefixes.
  _setmode(_fileno(stdout), _O_BINARY);
  HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return false;
  SetConsoleOutputCP(CP_UTF8);
  if (!want_colour) return false;
  return SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != FALSE;
}

}  // namespace glent::doctor
