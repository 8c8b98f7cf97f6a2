#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace glent::platform {
namespace {

// getenv hands out a pointer into the environment that a concurrent setenv
// may free; every access in this program goes through this lock and copies.
std::mutex& EnvMutex() {
  static std::mutex mu;
  return mu;
}

}  // namespace

std::optional<std::string> GetEnv(std::string_view name) {
  const std::string key(name);
  std::lock_guard lock(EnvMutex());
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void SetEnv(std::string_view name, const std::optional<std::string>& value) {
  const std::string key(name);
  std::lock_guard lock(EnvMutex());
  // setenv and unsetenv refuse an empty name or one holding '='; such a
  // name cannot be set on this system, so there is nothing to do.
  if (value.has_value()) {
    ::setenv(key.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(key.c_str());
  }
}

}  // namespace glent::platform
