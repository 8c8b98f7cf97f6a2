// A point in time as the computer's local clock shows it, with the zone's
// offset and abbreviation.
#ifndef GLENT_PLATFORM_LOCALTIME_H_
#define GLENT_PLATFORM_LOCALTIME_H_

#include <string>

#include "base/error.h"
#include "platform/fs.h"

namespace glent::platform {

struct LocalTime {
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;
  int hour = 0;  // 0 to 23
  int minute = 0;
  int second = 0;
  int offset_seconds = 0;  // east of UTC
  // A short name such as "CET" or "PDT". Windows names its zones by long
  // names ("W. Europe Standard Time"); those become the usual abbreviation
  // where one is known, else the capitals of the name ("WEST").
  std::string zone;
};

Result<LocalTime> ToLocalTime(FileTime time);

// "2006-01-02 15:04:05 -0700 MST".
std::string FormatLocalTime(const LocalTime& time);

}  // namespace glent::platform

#endif  // GLENT_PLATFORM_LOCALTIME_H_
