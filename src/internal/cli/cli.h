// The command-line face of the agent: the version display form.
#ifndef GLENT_INTERNAL_CLI_CLI_H_
#define GLENT_INTERNAL_CLI_CLI_H_

#include <string>

namespace glent::cli {

// The version as programs show it: the version alone in a "prod" build,
// otherwise followed by "-(<environment>)" ("2.13.1-(dev)"; an empty
// environment gives "2.13.1-()"). Only the exact text "prod" counts.
std::string FormatVersion();

}  // namespace glent::cli

#endif  // GLENT_INTERNAL_CLI_CLI_H_
