#include "internal/buildflags/buildflags.h"

#include "internal/buildflags/buildflags_values.h"

#if defined(GLENT_TEST_HOOKS)
#include <atomic>
#include <deque>
#include <mutex>
#endif

namespace glent::buildflags {

#if defined(GLENT_TEST_HOOKS)
namespace {

// The override in force, or nullptr. Points into OverrideTexts(), whose
// entries are never freed, so a view returned by Environment() stays valid
// even after its scope has ended.
std::atomic<const std::string*> g_environment_override{nullptr};

const std::string* KeepText(std::string_view text) {
  static std::mutex mu;
  static std::deque<std::string>* texts = new std::deque<std::string>();  // never freed, see above
  std::lock_guard<std::mutex> lock(mu);
  for (const std::string& t : *texts) {
    if (t == text) return &t;
  }
  return &texts->emplace_back(text);
}

}  // namespace

namespace testing {

ScopedEnvironment::ScopedEnvironment(std::string_view environment)
    : previous_(g_environment_override.exchange(KeepText(environment))) {}

ScopedEnvironment::~ScopedEnvironment() { g_environment_override.store(previous_); }

}  // namespace testing
#endif

std::string_view Version() { return internal::kVersion; }

std::string_view Environment() {
#if defined(GLENT_TEST_HOOKS)
  if (const std::string* text = g_environment_override.load()) return *text;
#endif
  return internal::kEnvironment;
}

std::string_view Commit() { return internal::kCommit; }
std::string_view Buildos() { return internal::kBuildos; }
std::string_view ServiceDomain() { return internal::kServiceDomain; }
std::string_view AgentApiLabel() { return internal::kAgentApiLabel; }
std::string_view WebappLabel() { return internal::kWebappLabel; }
std::string_view SupportEmail() { return internal::kSupportEmail; }
std::string_view AwsMetadataDocs() { return internal::kAwsMetadataDocs; }
std::string_view GcpMetadataDocs() { return internal::kGcpMetadataDocs; }
std::string_view AzureMetadataDocs() { return internal::kAzureMetadataDocs; }

}  // namespace glent::buildflags
