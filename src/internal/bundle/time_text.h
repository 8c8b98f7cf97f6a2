// Times as the bundle writes them: RFC 3339 in UTC, so that members from
// computers in different zones compare without conversion.
#ifndef GLENT_INTERNAL_BUNDLE_TIME_TEXT_H_
#define GLENT_INTERNAL_BUNDLE_TIME_TEXT_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace glent::bundle {

// "2024-01-02T03:04:05Z" (whole seconds).
std::string FormatUtc(std::chrono::system_clock::time_point when);

// An HTTP Date value (RFC 9110 IMF-fixdate, "Sun, 06 Nov 1994 08:49:37
// GMT"); nullopt for anything else.
std::optional<std::chrono::system_clock::time_point> ParseHttpDate(std::string_view text);

}  // namespace glent::bundle

#endif  // GLENT_INTERNAL_BUNDLE_TIME_TEXT_H_
