// Environment variables, by name, as UTF-8 texts.
#ifndef GLENT_PLATFORM_ENV_H_
#define GLENT_PLATFORM_ENV_H_

#include <optional>
#include <string>
#include <string_view>

namespace glent::platform {

// The variable's value, or nullopt when it is not set. Names are
// case-insensitive on Windows and case-sensitive on the host, as each system has it.
std::optional<std::string> GetEnv(std::string_view name);
// Sets (or, with nullopt, removes) a variable of this process.
void SetEnv(std::string_view name, const std::optional<std::string>& value);

}  // namespace glent::platform

#endif  // GLENT_PLATFORM_ENV_H_
