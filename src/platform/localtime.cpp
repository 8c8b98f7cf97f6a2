/*
 * Formats a LocalTime as its date, time, signed UTC offset and zone abbreviation.
 */
#include "platform/localtime.h"

#include <cstdlib>

namespace glent::platform {

std::string FormatLocalTime(const LocalTime& t) {
  // The sign is printed apart, so 5400 or -5400 seconds give 90 minutes: "+0130" or "-0130".
  const int offset_minutes = std::abs(t.offset_seconds) / 60;
  return StrFormat("%04d-%02d-%02d %02d:%02d:%02d %c%02d%02d %s", t.year, t.month, t.day, t.hour,
                   t.minute, t.second, t.offset_seconds < 0 ? '-' : '+', offset_minutes / 60,
                   offset_minutes % 60, t.zone.c_str());
}

}  // namespace glent::platform
