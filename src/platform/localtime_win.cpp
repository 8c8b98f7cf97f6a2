// Local time on Windows. The system names time zones by long names ("W.
// Europe Standard Time"), which the C library's %Z passes on; the report
// wants an abbreviation, so the zone's key name is looked up in a table of
// the common zones, and any other zone is abbreviated to the capitals of its
// standard or daylight name.
#include <windows.h>

#include <chrono>
#include <string_view>

#include "platform/localtime.h"
#include "platform/utf16_win.h"

namespace glent::platform {
namespace {

struct ZoneAbbreviation {
  std::wstring_view key;
  std::string_view standard;
  std::string_view daylight;
};

constexpr ZoneAbbreviation kZones[] = {
    {L"UTC", "UTC", "UTC"},
    {L"GMT Standard Time", "GMT", "BST"},
    {L"Greenwich Standard Time", "GMT", "GMT"},
    {L"W. Europe Standard Time", "CET", "CEST"},
    {L"Central Europe Standard Time", "CET", "CEST"},
    {L"Central European Standard Time", "CET", "CEST"},
    {L"Romance Standard Time", "CET", "CEST"},
    {L"E. Europe Standard Time", "EET", "EEST"},
    {L"FLE Standard Time", "EET", "EEST"},
    {L"GTB Standard Time", "EET", "EEST"},
    {L"Russian Standard Time", "MSK", "MSK"},
    {L"Eastern Standard Time", "EST", "EDT"},
    {L"Central Standard Time", "CST", "CDT"},
    {L"Mountain Standard Time", "MST", "MDT"},
    {L"US Mountain Standard Time", "MST", "MST"},
    {L"Pacific Standard Time", "PST", "PDT"},
    {L"Alaskan Standard Time", "AKST", "AKDT"},
    {L"Hawaiian Standard Time", "HST", "HST"},
    {L"Atlantic Standard Time", "AST", "ADT"},
    {L"Newfoundland Standard Time", "NST", "NDT"},
    {L"AUS Eastern Standard Time", "AEST", "AEDT"},
    {L"E. Australia Standard Time", "AEST", "AEST"},
    {L"Cen. Australia Standard Time", "ACST", "ACDT"},
    {L"AUS Central Standard Time", "ACST", "ACST"},
    {L"W. Australia Standard Time", "AWST", "AWST"},
    {L"New Zealand Standard Time", "NZST", "NZDT"},
    {L"Tokyo Standard Time", "JST", "JST"},
    {L"Korea Standard Time", "KST", "KST"},
    {L"China Standard Time", "CST", "CST"},
    {L"India Standard Time", "IST", "IST"},
    {L"Israel Standard Time", "IST", "IDT"},
    {L"South Africa Standard Time", "SAST", "SAST"},
};

// "W. Europe Standard Time" gives "WEST".
std::string Capitals(std::wstring_view name) {
  std::string out;
  for (wchar_t c : name) {
    if (c >= L'A' && c <= L'Z') out.push_back(static_cast<char>(c));
  }
  return out;
}

long long ToUnixSeconds(const SYSTEMTIME& st) {
  FILETIME ft{};
  if (!SystemTimeToFileTime(&st, &ft)) return 0;
  ULARGE_INTEGER u;
  u.LowPart = ft.dwLowDateTime;
  u.HighPart = ft.dwHighDateTime;
  return static_cast<long long>(u.QuadPart / 10000000ULL) - 11644473600LL;
}

}  // namespace

Result<LocalTime> ToLocalTime(FileTime time) {
  const long long unix_seconds =
      std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
  ULARGE_INTEGER ticks;
  ticks.QuadPart = static_cast<ULONGLONG>(unix_seconds + 11644473600LL) * 10000000ULL;
  FILETIME ft{ticks.LowPart, ticks.HighPart};
  SYSTEMTIME utc{};
  if (!FileTimeToSystemTime(&ft, &utc)) return Fail(win::LastWin32Error("localtime", ""));

  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  const DWORD kind = GetDynamicTimeZoneInformation(&zone);
  if (kind == TIME_ZONE_ID_INVALID) return Fail(win::LastWin32Error("localtime", ""));
  // The active zone's rules (the Ex form with the dynamic record would
  // also apply a year's own rules, but Wine does not have it).
  SYSTEMTIME local{};
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
    return Fail(win::LastWin32Error("localtime", ""));
  }
  LocalTime out;
  out.year = local.wYear;
  out.month = local.wMonth;
  out.day = local.wDay;
  out.hour = local.wHour;
  out.minute = local.wMinute;
  out.second = local.wSecond;
  out.offset_seconds = static_cast<int>(ToUnixSeconds(local) - ToUnixSeconds(utc));

  // Daylight time is in force when the offset differs from the standard one.
  const bool daylight =
      zone.DaylightBias != 0 && out.offset_seconds != -(zone.Bias + zone.StandardBias) * 60;
  const std::wstring_view key(zone.TimeZoneKeyName);
  for (const ZoneAbbreviation& z : kZones) {
    if (z.key == key) {
      out.zone = daylight ? z.daylight : z.standard;
      return out;
    }
  }
  out.zone = Capitals(daylight ? zone.DaylightName : zone.StandardName);
  if (out.zone.empty()) out.zone = Capitals(key);
  if (out.zone.empty()) out.zone = "UTC";
  return out;
}

}  // namespace glent::platform
