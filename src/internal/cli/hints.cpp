/*
 * Builds the remedy hints that failed checkups return, from fixed command texts and build-time
 * values: the web app host, the support address and the cloud metadata documentation links. Each
 * hint is built anew on every call, and every command it names is the glent-cli under C:\Program
 * Files\Glent.
 */
#include <string>

#include "internal/buildflags/buildflags.h"
#include "internal/cli/checkups_internal.h"

namespace glent::cli {
namespace {

std::string WebappHost() {
  return std::string(buildflags::WebappLabel()) + "." + std::string(buildflags::ServiceDomain());
}

}  // namespace

std::string reinstallHint() { return "Try reinstalling the agent from " + WebappHost() + "."; }

std::string restartHint() {
  return "Try running `C:\\Program Files\\Glent\\glent-cli stop` then "
         "`C:\\Program Files\\Glent\\glent-cli start` to restart the agent.";
}

std::string rerunHint() {
  return "This might be an internal error; try re-running "
         "`C:\\Program Files\\Glent\\glent-cli doctor`.";
}

std::string supportHint() {
  return "Glent wasn't able to respond to your request. If this persists, contact " +
         std::string(buildflags::SupportEmail());
}

std::string unexpectedHint() {
  return "This error is unexpected; contact " + std::string(buildflags::SupportEmail()) + ".";
}

// {GLENT_KEY} stays as literal text for the user to replace; nothing is filled in here.
std::string registerHint() {
  return "Try running `C:\\Program Files\\Glent\\glent-cli register --secret {GLENT_KEY}` with the "
         "value found at https://" +
         WebappHost() + "/computers?tab=unmonitored";
}

std::string resetHint() { return "Try running `C:\\Program Files\\Glent\\glent-cli reset`."; }

std::string updateHint() {
  return "Try running `C:\\Program Files\\Glent\\glent-cli update --auto`.";
}

// Four lines: each provider's link starts a new line after a line feed and a tab.
std::string cloudMetadataHint() {
  return "Make sure the metadata service for your cloud provider is available.\n\tFor AWS, see " +
         std::string(buildflags::AwsMetadataDocs()) + "\n\tFor GCP, see " +
         std::string(buildflags::GcpMetadataDocs()) + "\n\tFor Azure, see " +
         std::string(buildflags::AzureMetadataDocs());
}

}  // namespace glent::cli
