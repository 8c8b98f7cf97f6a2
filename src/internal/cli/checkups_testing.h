// Test-only settings of the checkups. Compiled only with GLENT_TEST_HOOKS;
// release builds have none of this.
#ifndef GLENT_INTERNAL_CLI_CHECKUPS_TESTING_H_
#define GLENT_INTERNAL_CLI_CHECKUPS_TESTING_H_

#if defined(GLENT_TEST_HOOKS)

#include <optional>

#include "internal/http/http.h"

namespace glent::cli::testing {

// The limits of the clients that the communication and endpoint metadata
// checkups build, instead of the defaults (30 s to connect, 60 s of stall),
// so that tests can meet a silent peer in well under a second; nullopt puts
// the defaults back. Process-wide.
void SetClientOptions(std::optional<helpers::ClientOptions> options);

}  // namespace glent::cli::testing

#endif  // GLENT_TEST_HOOKS

#endif  // GLENT_INTERNAL_CLI_CHECKUPS_TESTING_H_
