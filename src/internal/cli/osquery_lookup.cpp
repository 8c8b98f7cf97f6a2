// One value from osquery through its extension manager.
#include <memory>
#include <string>

#include "internal/cli/checkups_internal.h"
#include "internal/osquery/extension_manager.h"

namespace glent::cli {

Result<std::string> lookupOsqueryStringValue(std::string_view column, std::string_view table) {
  // 10 s to connect and 10 s for each read or write: a hung osqueryd costs
  // the checkup a bounded wait, never a hang.
  Result<std::unique_ptr<osquery::ExtensionManagerClient>> client =
      osquery::ExtensionManagerClient::Open(osquery::kExtensionManagerPipe);
  if (!client) return Fail(Error::Wrap("Unable to connect to osquery.", client.error()));

  const std::string sql = "select " + std::string(column) + " from " + std::string(table) + ";";
  Result<osquery::ExtensionResponse> reply = (*client)->Query(sql);
  (*client)->Close();
  if (!reply) return Fail(Error::Wrap("Error communicating with osqueryd.", reply.error()));
  // A reply without a status says nothing about success; it is not taken
  // for one.
  if (!reply->status) {
    return Fail(
        Error::Wrap("Error communicating with osqueryd.", Error("reply carries no status")));
  }
  if (reply->status->code != 0) return Fail(reply->status->message);
  if (reply->response.empty()) return Fail("no entries in table " + std::string(table));
  const osquery::Row& row = reply->response.front();
  const auto it = row.find(std::string(column));
  return it == row.end() ? std::string() : it->second;
}

Result<std::string> getNodeKey() { return lookupOsqueryStringValue("node_key", "osquery_info"); }

Result<std::string> getCloudProviderID() {
  return lookupOsqueryStringValue("cloud_provider_id", "glent_cloud_provider_info");
}

}  // namespace glent::cli
