/*
 * Builds the agent API host and the web application address from the build's labels, the service
 * domain and, for the host, the region's prefix.
 */
#include "internal/regions/endpoints.h"

#include "internal/buildflags/buildflags.h"

namespace glent::regions {

std::string OsqueryURL(const Region& region) {
  std::string host(buildflags::AgentApiLabel());
  // The prefix carries its own trailing dot or is empty, so "eu." gives label.eu.domain and "us"
  // gives label.domain.
  host.append(".").append(region.SubdomainPrefix()).append(buildflags::ServiceDomain());
  return host;
}

std::string GlentURL() {
  std::string url("https://");
  url.append(buildflags::WebappLabel()).append(".").append(buildflags::ServiceDomain());
  return url;
}

}  // namespace glent::regions
