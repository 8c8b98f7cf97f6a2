// The values that the build writes into the generated buildflags_values.cpp.
// Only buildflags.cpp reads them; everyone else uses the accessors of
// buildflags.h.
#ifndef GLENT_INTERNAL_BUILDFLAGS_BUILDFLAGS_VALUES_H_
#define GLENT_INTERNAL_BUILDFLAGS_BUILDFLAGS_VALUES_H_

#include <string_view>

namespace glent::buildflags::internal {

extern const std::string_view kVersion;
extern const std::string_view kEnvironment;
extern const std::string_view kCommit;
extern const std::string_view kBuildos;
extern const std::string_view kServiceDomain;
extern const std::string_view kAgentApiLabel;
extern const std::string_view kWebappLabel;
extern const std::string_view kSupportEmail;
extern const std::string_view kAwsMetadataDocs;
extern const std::string_view kGcpMetadataDocs;
extern const std::string_view kAzureMetadataDocs;

}  // namespace glent::buildflags::internal

#endif  // GLENT_INTERNAL_BUILDFLAGS_BUILDFLAGS_VALUES_H_
