// Build identity: texts fixed when a program is built (from the CMake cache
// settings of cmake/GlentBuildIdentity.cmake) and the platform words.
#ifndef GLENT_INTERNAL_BUILDFLAGS_BUILDFLAGS_H_
#define GLENT_INTERNAL_BUILDFLAGS_BUILDFLAGS_H_

#include <string>
#include <string_view>

namespace glent::buildflags {

// The agent version, "2.13.1" in this build.
std::string_view Version();
// The build environment, "prod" in a production build; the code also tests
// for "dev". Test builds can override it (testing::ScopedEnvironment).
std::string_view Environment();
// The source revision the build was made from: 40 hexadecimal digits.
std::string_view Commit();
// The operating system the build is for: "windows".
std::string_view Buildos();

// The platform words. Constants of the product, not settings: the host build
// stands in for the Windows one and must say the same things to the server.
inline constexpr std::string_view kOs = "windows";
inline constexpr std::string_view kArch = "amd64";

// Endpoint settings of the production flavour: the DNS domain under which
// the agent API and the web application live, and the first label of each
// host (see regions::OsqueryURL and regions::GlentURL).
std::string_view ServiceDomain();
std::string_view AgentApiLabel();
std::string_view WebappLabel();
// The support address that remedy hints name.
std::string_view SupportEmail();
// The cloud vendors' documentation pages on their instance metadata
// services (AWS, Google Cloud, Azure), named by a remedy hint.
std::string_view AwsMetadataDocs();
std::string_view GcpMetadataDocs();
std::string_view AzureMetadataDocs();

#if defined(GLENT_TEST_HOOKS)
namespace testing {

// Makes Environment() return `environment` until this object is destroyed,
// then restores what was in force before (scopes nest). Safe while other
// threads call Environment(): the texts handed out stay valid for the rest
// of the process, so a background thread that read the override never holds
// a dangling view. Destroy scopes in reverse order of creation.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(std::string_view environment);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  const std::string* previous_;
};

}  // namespace testing
#endif

}  // namespace glent::buildflags

#endif  // GLENT_INTERNAL_BUILDFLAGS_BUILDFLAGS_H_
