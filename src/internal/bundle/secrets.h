// The secrets the bundle masks, read the way the agent reads them.
#ifndef GLENT_INTERNAL_BUNDLE_SECRETS_H_
#define GLENT_INTERNAL_BUNDLE_SECRETS_H_

#include <string>
#include <vector>

#include "internal/bundle/redactor.h"

namespace glent::bundle {

struct Secrets {
  Redactor redactor;
  std::vector<std::string> known;    // names of the secrets that were found
  std::vector<std::string> unknown;  // "node key: <why it could not be read>"
};

// AGENT_KEY and OWNER_EMAIL from the configuration file, the node key from
// osquery through the extension manager (its own time limits). A secret
// that cannot be read is listed as unknown: the addresses' query values are
// still masked, but its value cannot be searched for.
Secrets LoadSecrets();

}  // namespace glent::bundle

#endif  // GLENT_INTERNAL_BUNDLE_SECRETS_H_
