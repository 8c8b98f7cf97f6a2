/*
 * Gathers the secrets the bundle masks into one Secrets value. Configuration values are read with
 * a logger that discards its output, and the node key is asked for last.
 */
#include "internal/bundle/secrets.h"

#include "internal/cli/checkups_internal.h"
#include "internal/helpers/config.h"
#include "internal/helpers/logger.h"

namespace glent::bundle {

Secrets LoadSecrets() {
  Secrets out;
  const std::shared_ptr<helpers::Logger> discard = helpers::NewDiscardLogger();
  const helpers::ConfigRead read = helpers::GetConfig(discard.get());
  const auto add = [&](const std::string& name, const std::string& value) {
    // An empty value is skipped: it is neither added to the redactor nor named as known.
    if (value.empty()) return;
    out.redactor.AddSecret(name, value);
    out.known.push_back(name);
  };
  add("AGENT_KEY", read.config.agent_key);
  add("OWNER_EMAIL", read.config.owner_email);
  Result<std::string> node_key = cli::getNodeKey();
  if (node_key) {
    add("node key", *node_key);
  } else {
    // The reason is outside text too (it may quote osquery's answer).
    Redactor& r = out.redactor;
    // Only the reason goes into unknown, after masking by the secrets already added (AGENT_KEY and
    // OWNER_EMAIL, where set).
    out.unknown.push_back("node key: " + r.Text(node_key.error().message()));
  }
  return out;
}

}  // namespace glent::bundle
