// The checkups that look only at the local computer: platform, install
// folder contents, configuration file, osquery logs.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/cli/checkups_internal.h"
#include "internal/cli/report.h"
#include "internal/helpers/config.h"
#include "internal/helpers/paths.h"
#include "platform/fs.h"
#include "platform/localtime.h"
#include "platform/path.h"

namespace glent::cli {
namespace {

// The osquery log folder under the data folder; checkLogs builds each file's path from it by
// appending "/" and the entry's name.
std::string LogFolder() {
  return platform::JoinPath(helpers::kDataFolder, helpers::kOsqueryLogFolderName);
}

}  // namespace

// Always passes, and reports Windows without querying the system.
CheckResult checkPlaform() {
  checkupHealthy("Platform: Windows");
  return {true, ""};
}

CheckFunc getContentsCheckup(std::shared_ptr<FileSet> files) {
  // The lambda shares ownership of the set, so removals last across calls: a second run has
  // nothing left to remove for names already found and warns only for those still missing.
  return [files = std::move(files)]() -> CheckResult {
    // A failed listing leaves the set untouched and reports only the error.
    Result<std::vector<platform::DirEntry>> entries =
        platform::ListDirectory(helpers::kInstallFolder);
    if (!entries) {
      checkupError(entries.error().message());
      return {false, reinstallHint()};
    }
    for (const platform::DirEntry& entry : *entries) {
      if (auto it = files->find(entry.name); it != files->end()) {
        checkupHealthy(entry.name + " found");
        files->erase(it);
      }
    }
    // Whatever is left after removal was not found, and is warned about in name order; the
    // recorded modes are not used.
    for (const auto& [name, mode] : *files) checkupWarning("Missing file: " + name);
    // Passes only when every expected name has been found, in this run or an earlier one; extra
    // files in the folder are ignored.
    if (files->empty()) return {true, ""};
    return {false, reinstallHint()};
  };
}

CheckResult checkConfig() {
  // Anything GetConfig logs as an error goes through checkupLogger and shows up as a report error
  // line.
  const helpers::ConfigRead read = helpers::GetConfig(&checkupLogger());
  if (read.error) {
    checkupError("Failed to read glent-cli config file");
    return {false, reinstallHint()};
  }
  const helpers::Config& config = read.config;
  checkupHealthy("Read config file.");
  checkupKeyValue("Config file path", read.path);
  // Only the last four characters of the agent key are shown.
  checkupKeyValue("Agent key", maskSecret(config.agent_key));
  checkupKeyValue("Owner email", config.owner_email);
  checkupKeyValue("Needs owner", config.needs_owner ? "true" : "false");
  checkupKeyValue("Hidden", config.hidden ? "true" : "false");
  checkupKeyValue("Region", config.region.String());
  return {true, ""};
}

// Fails with rerunHint when the folder is missing, is not a directory, cannot be listed, or holds
// no regular file whose Stat succeeds. An empty folder fails with restartHint instead.
CheckResult checkLogs() {
  const std::string folder = LogFolder();
  Result<platform::FileInfo> info = platform::Stat(folder);
  if (!info) {
    if (info.error().Is(ErrorKind::kNotFound)) {
      checkupError(folder + " not found");
    } else {
      checkupError("Unexpected error getting log directory info.");
      checkupError(info.error().message());
    }
    return {false, rerunHint()};
  }
  if (!info->is_directory) {
    checkupError(folder + " is not a directory");
    return {false, rerunHint()};
  }
  Result<std::vector<platform::DirEntry>> entries = platform::ListDirectory(folder);
  if (!entries) {
    checkupError("Failed to read contents of " + folder);
    checkupError(entries.error().message());
    return {false, rerunHint()};
  }
  if (entries->empty()) {
    checkupError(folder + " does not contain any files");
    return {false, restartHint()};
  }

  struct Candidate {
    std::string name;
    platform::FileInfo info;
  };
  std::optional<Candidate> newest;
  for (const platform::DirEntry& entry : *entries) {
    // Subdirectories are skipped. A file whose Stat fails is reported and skipped, and does not
    // fail the check on its own.
    if (entry.is_directory) continue;
    // A forward slash, which the system accepts, so error texts show the
    // path in that form.
    Result<platform::FileInfo> file = platform::Stat(folder + "/" + entry.name);
    if (!file) {
      checkupError("Failed to find log file info: " + entry.name);
      checkupError(file.error().message());
      continue;
    }
    // Strictly later only: among equal times the first in name order stays.
    if (!newest || file->modified > newest->info.modified) newest = Candidate{entry.name, *file};
  }
  // Reached when every entry was a directory or failed Stat.
  if (!newest) {
    checkupError("Failed to find most recent log file in " + folder);
    return {false, rerunHint()};
  }
  checkupHealthy("OSQuery logs exist");
  checkupKeyValue("Most recent log file", newest->name);
  Result<platform::LocalTime> local = platform::ToLocalTime(newest->info.modified);
  // A time that cannot be converted to local time shows as "[none]", because checkupKeyValue
  // prints an empty value that way.
  checkupKeyValue("Latest modification", local ? platform::FormatLocalTime(*local) : "");
  checkupKeyValue("File size (B)", std::to_string(newest->info.size));
  return {true, ""};
}

}  // namespace glent::cli
