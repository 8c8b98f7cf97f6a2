/*
 * Converts between system_clock times and two texts. One is a UTC RFC 3339 stamp in whole seconds.
 * The other is the fixed-column HTTP date, whose parser gives nullopt for anything that is not
 * exactly that 29-character shape or that names an impossible date.
 */
#include "internal/bundle/time_text.h"

#include <cstdio>

namespace glent::bundle {

std::string FormatUtc(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // Floor rather than truncation, so a time before 1970 still splits into a day and a non-negative
  // time of day.
  const sys_seconds t = floor<seconds>(when);
  const sys_days day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> hms{t - day};
  char text[40];
  std::snprintf(text, sizeof(text), "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return text;
}

std::optional<std::chrono::system_clock::time_point> ParseHttpDate(std::string_view text) {
  using namespace std::chrono;
  // "Sun, 06 Nov 1994 08:49:37 GMT": fixed columns.
  if (text.size() != 29 || text.substr(3, 2) != ", " || text.substr(25) != " GMT") return {};
  static constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const auto number = [&](std::size_t at, std::size_t n) -> int {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return -1;
      v = v * 10 + (text[i] - '0');
    }
    return v;
  };
  // Only a match at a multiple of 3 is a month: "anF" is found at 1 and refused.
  const std::size_t month_at = kMonths.find(text.substr(8, 3));
  const int d = number(5, 2), y = number(12, 4), h = number(17, 2), mi = number(20, 2),
            s = number(23, 2);
  if (month_at == std::string_view::npos || month_at % 3 != 0 || d < 1 || y < 0 || h < 0 ||
      h > 23 || mi < 0 || mi > 59 || s < 0 || s > 60 || text[19] != ':' || text[22] != ':') {
    return {};
  }
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(month_at / 3 + 1)},
                           day{static_cast<unsigned>(d)}};
  // ok() refuses days past the month's end, such as 31 Apr. A second of 60 passes and rolls into
  // the next minute.
  if (!ymd.ok()) return {};
  return sys_days{ymd} + hours{h} + minutes{mi} + seconds{s};
}

}  // namespace glent::bundle
