/*
 * Converts a FileTime to the local calendar with localtime_r, which also supplies the zone's
 * offset and abbreviation.
 */
#include <time.h>

#include <chrono>

#include "platform/errno_posix.h"
#include "platform/localtime.h"

namespace glent::platform {

Result<LocalTime> ToLocalTime(FileTime time) {
  // floor, not truncation: a time just before 1970 lands in the earlier second.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
  const time_t t = static_cast<time_t>(seconds);
  tm parts{};
  // POSIX lets localtime_r skip reading TZ, so tzset runs first to apply the current zone.
  tzset();
  if (localtime_r(&t, &parts) == nullptr) return Fail("time out of range");
  LocalTime out;
  out.year = parts.tm_year + 1900;
  out.month = parts.tm_mon + 1;
  out.day = parts.tm_mday;
  out.hour = parts.tm_hour;
  out.minute = parts.tm_min;
  out.second = parts.tm_sec;
  out.offset_seconds = static_cast<int>(parts.tm_gmtoff);
  out.zone = parts.tm_zone != nullptr ? parts.tm_zone : "";
  return out;
}

}  // namespace glent::platform
