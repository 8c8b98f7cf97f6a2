/*
 * Builds the log's date-and-time prefix from the Windows local clock, whose fields already hold
 * the full year and a month from 1.
 */
#include <windows.h>

#include <cstdio>

#include "appwindow/local_time.h"

namespace glent::appwindow {

std::string LocalTimePrefix() {
  SYSTEMTIME local{};
  GetLocalTime(&local);
  char text[64];
  std::snprintf(text, sizeof text, "%04u/%02u/%02u %02u:%02u:%02u ", local.wYear, local.wMonth,
                local.wDay, local.wHour, local.wMinute, local.wSecond);
  return text;
}

}  // namespace glent::appwindow
