// Setting libcurl options with every result checked (host only).
#ifndef GLENT_INTERNAL_HTTP_CURL_OPTIONS_H_
#define GLENT_INTERNAL_HTTP_CURL_OPTIONS_H_

#include <curl/curl.h>

#include <optional>
#include <utility>

#include "base/error.h"

namespace glent::helpers::http_internal {

// Sets options on one handle and keeps the first one that libcurl refused.
// A libcurl too old for an option answers CURLE_UNKNOWN_OPTION; going on
// without it would silently drop what the option does (the stall check,
// the https-only rule), so the transfer is refused instead.
class CurlOptions {
 public:
  explicit CurlOptions(CURL* handle) : handle_(handle) {}

  // `name` is the option's name, for the error (GLENT_CURL_SET passes it).
  template <typename T>
  void Set(CURLoption option, const char* name, T value) {
    const CURLcode rc = curl_easy_setopt(handle_, option, value);
    if (rc != CURLE_OK && !error_) {
      error_ = Error(StrFormat("libcurl refused %s: %s", name, curl_easy_strerror(rc)));
    }
  }

  // The first refusal, if any.
  Status status() const {
    if (error_) return Fail(*error_);
    return {};
  }

 private:
  CURL* handle_;
  std::optional<Error> error_;
};

// Sets `option` to `value` through `options` (a CurlOptions), naming it.
#define GLENT_CURL_SET(options, option, value) (options).Set(option, #option, value)

}  // namespace glent::helpers::http_internal

#endif  // GLENT_INTERNAL_HTTP_CURL_OPTIONS_H_
