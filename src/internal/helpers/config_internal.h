// Pieces of the configuration reader that its tests reach directly.
#ifndef GLENT_INTERNAL_HELPERS_CONFIG_INTERNAL_H_
#define GLENT_INTERNAL_HELPERS_CONFIG_INTERNAL_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "internal/helpers/config.h"

namespace glent::helpers {

// The largest configuration file that is read.
inline constexpr std::int64_t kConfigSizeLimit = 1000000;

// C:\ProgramData\Glent\glent.conf
std::string getConfPath();

// Decodes `bytes` into `config` (see config.cpp for the rules). On an error
// `config` keeps what was decoded before it.
Status decodeConfig(std::string_view bytes, Config& config);

}  // namespace glent::helpers

#endif  // GLENT_INTERNAL_HELPERS_CONFIG_INTERNAL_H_
