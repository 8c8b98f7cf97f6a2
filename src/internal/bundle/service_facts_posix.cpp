// The host has no Service Control Manager to ask. glent-scm runs one
// service and prints its status reports on its own standard output only,
// keeping nothing another process can query, so the state is not known
// here; the configuration is what the registry stand-in holds under the
// service's key, where an installation on Windows keeps it.
#include "internal/bundle/platform_facts.h"
#include "internal/bundle/service_facts_common.h"
#include "internal/helpers/filesystem.h"

namespace glent::bundle {

using nlohmann::json;

namespace {
constexpr std::int64_t kMaxKeyFileBytes = 64 << 10;
}  // namespace

json ServiceFacts(Collection& c, std::string_view name) {
  const std::string key_file =
      "C:\\registry\\HKLM\\SYSTEM\\CurrentControlSet\\Services\\" + std::string(name) + ".json";
  json out = {{"name", std::string(name)},
              {"state",
               "not known on the host: glent-scm keeps no state another process can "
               "query"},
              {"source", key_file}};
  const helpers::BoundedRead read = helpers::BoundedReadFile(key_file, kMaxKeyFileBytes);
  if (read.error) {
    out["configuration_error"] = c.Text(read.error->message());
    return out;
  }
  const json key = json::parse(read.bytes, nullptr, false);
  if (!key.is_object() || !key.contains("values") || !key["values"].is_array()) {
    out["configuration_error"] = "the key's file is not a registry stand-in record";
    return out;
  }
  for (const json& value : key["values"]) {
    if (!value.is_object() || !value.contains("name") || !value["name"].is_string()) continue;
    const std::string value_name = value["name"];
    const json& data = value.value("data", json());
    if (value_name == "Start" && data.is_number_unsigned()) {
      out["start_type"] = StartTypeName(data.get<std::uint32_t>());
    } else if (value_name == "ImagePath" && data.is_string()) {
      out["program_path"] = c.Text(data.get<std::string>());
    } else if (value_name == "ObjectName" && data.is_string()) {
      out["account"] = c.Text(data.get<std::string>());
    } else if (value_name == "DisplayName" && data.is_string()) {
      out["display_name"] = c.Text(data.get<std::string>());
    } else if (value_name == "FailureActions") {
      out["failure_actions"] = c.Text(data.dump());
    }
  }
  if (!out.contains("failure_actions")) out["failure_actions"] = "none in the key";
  return out;
}

}  // namespace glent::bundle
