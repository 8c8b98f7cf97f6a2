/*
 * Builds errors, wraps them as "context: cause" with the cause kept behind a shared pointer, and
 * looks up kinds along that chain through cause(); also formats printf-style text.
 */
#include "base/error.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

namespace glent {

Error::Error(std::string message, ErrorKind kind, std::source_location where)
    : message_(std::move(message)), kind_(kind), where_(where) {}

Error Error::Wrap(std::string_view context, Error cause, std::source_location where) {
  std::string text;
  // The 2 is the length of ": ".
  text.reserve(context.size() + 2 + cause.message().size());
  text.append(context).append(": ").append(cause.message());
  // The wrapper's own kind is the cause's, so callers that only look at kind()
  // still see what happened underneath.
  Error wrapped(std::move(text), cause.kind(), where);
  wrapped.cause_ = std::make_shared<const Error>(std::move(cause));
  return wrapped;
}

bool Error::Is(ErrorKind kind) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->kind_ == kind) return true;
  }
  return false;
}

std::string StrFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // Measures the output first; the copy is needed because this call uses up its va_list.
  const int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  if (needed > 0) {
    // One more byte for the terminating NUL that vsnprintf writes, trimmed afterwards; a zero or
    // negative count (empty output or a formatting error) yields an empty string.
    out.resize(static_cast<std::size_t>(needed) + 1);
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<std::size_t>(needed));
  }
  va_end(args);
  return out;
}

}  // namespace glent
