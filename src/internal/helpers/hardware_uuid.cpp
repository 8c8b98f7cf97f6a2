#include "internal/helpers/hardware_uuid.h"

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/helpers/exec.h"
#include "internal/helpers/paths.h"
#include "platform/path.h"

namespace glent::helpers {
namespace {

constexpr auto kDeadline = std::chrono::seconds(10);
// The answer is one row with one short member ("[{"uuid":"..."}]" and a
// line break, under a hundred bytes). 64 KiB leaves room for a daemon that
// pretty-prints or adds columns, and a daemon that keeps printing is ended
// at that point instead of filling memory until the deadline.
constexpr std::size_t kOutputLimit = 64 * 1024;
constexpr const char* kRunFailed = "unable to execute interactive osquery";

using Row = std::map<std::string, std::string>;

// The daemon's answer: an array of rows, each an object whose values are
// all strings.
Result<std::vector<Row>> parseRows(const std::string& output) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(output);
  } catch (const nlohmann::json::exception& e) {
    return Fail(e.what(), ErrorKind::kInvalidArgument);
  }
  if (!doc.is_array()) {
    return Fail(StrFormat("cannot read %s as an array of rows", doc.type_name()),
                ErrorKind::kInvalidArgument);
  }
  std::vector<Row> rows;
  for (std::size_t i = 0; i < doc.size(); ++i) {
    const nlohmann::json& item = doc[i];
    if (!item.is_object()) {
      return Fail(
          StrFormat("row %d: cannot read %s as an object", static_cast<int>(i), item.type_name()),
          ErrorKind::kInvalidArgument);
    }
    Row row;
    for (const auto& [key, value] : item.items()) {
      if (!value.is_string()) {
        return Fail(StrFormat("row %d: member \"%s\": cannot read %s as a string",
                              static_cast<int>(i), key.c_str(), value.type_name()),
                    ErrorKind::kInvalidArgument);
      }
      row[key] = value.get<std::string>();
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Ends the context on every way out, so the watcher behind it stops.
class CancelOnExit {
 public:
  explicit CancelOnExit(Context context) : context_(std::move(context)) {}
  ~CancelOnExit() { context_.Cancel(); }
  CancelOnExit(const CancelOnExit&) = delete;
  CancelOnExit& operator=(const CancelOnExit&) = delete;

 private:
  Context context_;
};

}  // namespace

Result<std::string> GetHardwareUUID(bool use_database) {
  const Context context = Context::WithTimeout(Context::Background(), kDeadline);
  const CancelOnExit cancel(context);

  std::vector<std::string> args = {"--config_path",    "/dev/null",
                                   "--disable_events", "-S",
                                   "--json",           "select uuid from system_info"};
  if (use_database) {
    // Flag and value as two arguments, never "--database_path=...".
    args.emplace_back("--database_path");
    args.push_back(platform::JoinPath(kDataFolder, kOsqueryDatabaseName));
  } else {
    args.emplace_back("--disable-database");
  }

  Result<platform::Command> command = CmdCheckExecContext(
      context, platform::JoinPath(kInstallFolder, kOsquerydName), std::move(args));
  if (!command) return FailWrapped(kRunFailed, command.error());
  Result<std::string> output = command->Output(kOutputLimit);
  if (!output) return FailWrapped(kRunFailed, output.error());

  Result<std::vector<Row>> rows = parseRows(*output);
  if (!rows) return FailWrapped("could not parse JSON", rows.error());
  if (rows->size() != 1) return Fail("invalid result set");
  const auto uuid = rows->front().find("uuid");
  return uuid == rows->front().end() ? std::string() : uuid->second;
}

}  // namespace glent::helpers
