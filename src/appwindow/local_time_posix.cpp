/*
 * Builds the log's date-and-time prefix from the C library's local time, with an all-zero date if
 * the conversion fails.
 */
#include <time.h>

#include <cstdio>

#include "appwindow/local_time.h"

namespace glent::appwindow {

std::string LocalTimePrefix() {
  const time_t now = time(nullptr);
  struct tm local {};
  if (localtime_r(&now, &local) == nullptr) return "0000/00/00 00:00:00 ";
  char text[64];
  // tm_year counts from 1900 and tm_mon from 0, hence the added 1900 and 1.
  std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

}  // namespace glent::appwindow
