#include "internal/cli/checkups.h"

#include <memory>

#include "internal/cli/checkups_internal.h"

namespace glent::cli {
namespace {

std::vector<Checkup> MakeTable() {
  // The set first, then the check that works on it (and uses it up).
  auto expected_files = std::make_shared<FileSet>(makeExpectedFiles());
  return {
      {"Check platform", checkPlaform},
      {"Directory contents", getContentsCheckup(std::move(expected_files))},
      {"Check config file", checkConfig},
      {"Check communication with Glent", checkGlentCommunication},
      {"Check version", checkVersion},
      {"Check logs", checkLogs},
      {"Check node key", checkNodeKey},
      {"Check Glent endpoint metadata", checkGlentEndpointMetadata},
  };
}

}  // namespace

const std::vector<Checkup>& Checkups() {
  static const std::vector<Checkup> table = MakeTable();
  return table;
}

}  // namespace glent::cli
