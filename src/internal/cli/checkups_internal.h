// The checks behind the table, for the table itself and for tests.
#ifndef GLENT_INTERNAL_CLI_CHECKUPS_INTERNAL_H_
#define GLENT_INTERNAL_CLI_CHECKUPS_INTERNAL_H_

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "internal/cli/checkups.h"

namespace glent::cli {

// Name to the file mode recorded for it (not compared with anything).
using FileSet = std::map<std::string, unsigned>;

// The nine files of the install folder (expected_files.cpp).
FileSet makeExpectedFiles();

// Remedy hints.
std::string reinstallHint();
std::string restartHint();
std::string rerunHint();
std::string supportHint();
std::string unexpectedHint();
std::string registerHint();
std::string resetHint();
std::string updateHint();
std::string cloudMetadataHint();

// Local checks.
CheckResult checkPlaform();
// The "Directory contents" check over `files`, which it changes: each name
// found is removed.
CheckFunc getContentsCheckup(std::shared_ptr<FileSet> files);
CheckResult checkConfig();
CheckResult checkLogs();

// osquery lookups through the extension manager.
Result<std::string> lookupOsqueryStringValue(std::string_view column, std::string_view table);
Result<std::string> getNodeKey();
Result<std::string> getCloudProviderID();

// Server checks.
CheckResult checkGlentCommunication();
CheckResult checkVersion();
CheckResult checkNodeKey();
CheckResult checkGlentEndpointMetadata();

// The "/doctor" answer.
struct endpointMetadata {
  bool IsEnrolled = false;
  std::string DomainName;
  std::string CloudProviderID;
  std::string UserEmail;
};
// Decodes a "/doctor" body by the shared record rules
// (helpers/json_record.h): "isEnrolled" a boolean, the others texts. The
// top-level null gives no record.
Result<std::optional<endpointMetadata>> decodeEndpointMetadata(std::string_view body);

}  // namespace glent::cli

#endif  // GLENT_INTERNAL_CLI_CHECKUPS_INTERNAL_H_
