// The hosts this agent talks to, formed from the build's endpoint settings
// (buildflags) and the data region.
#ifndef GLENT_INTERNAL_REGIONS_ENDPOINTS_H_
#define GLENT_INTERNAL_REGIONS_ENDPOINTS_H_

#include <string>

#include "internal/regions/region.h"

namespace glent::regions {

// The agent API host of a region, without scheme, port or path: the agent
// API label, ".", the region's subdomain prefix and the service domain
// ("agentapi.eu.glent.example.com"). "us" and the empty region share a host.
// Callers form "https://" + host + path.
std::string OsqueryURL(const Region& region);

// The web application's base address: "https://" and the web application
// host (its label, "." and the service domain), without a trailing slash.
// It has no regional variant.
std::string GlentURL();

}  // namespace glent::regions

#endif  // GLENT_INTERNAL_REGIONS_ENDPOINTS_H_
