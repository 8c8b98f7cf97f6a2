/*
 * Starts from the build's version and appends "-(", the build environment and ")" unless the
 * environment is exactly "prod".
 */
#include "internal/cli/cli.h"

#include "internal/buildflags/buildflags.h"

namespace glent::cli {

std::string FormatVersion() {
  std::string out(buildflags::Version());
  const std::string_view environment = buildflags::Environment();
  if (environment != "prod") out.append("-(").append(environment).append(")");
  return out;
}

}  // namespace glent::cli
