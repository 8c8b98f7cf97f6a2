// The local date and time as the standard log writes it before each line.
#ifndef GLENT_APPWINDOW_LOCAL_TIME_H_
#define GLENT_APPWINDOW_LOCAL_TIME_H_

#include <string>

namespace glent::appwindow {

// "2026/12/15 07:05:09 " (year/month/day hour:minute:second and a blank),
// in the computer's time zone.
std::string LocalTimePrefix();

}  // namespace glent::appwindow

#endif  // GLENT_APPWINDOW_LOCAL_TIME_H_
