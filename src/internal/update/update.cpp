#include "internal/update/update.h"

#include <memory>
#include <utility>

#include "internal/buildflags/buildflags.h"
#include "internal/helpers/config.h"
#include "internal/helpers/hardware_uuid.h"
#include "internal/helpers/paths.h"
#include "internal/http/agent_api.h"
#include "internal/http/http.h"
#include "internal/update/json_record.h"
#include "platform/path.h"

namespace glent::update {

Result<std::optional<Target>> DecodeTarget(std::string_view body) {
  using json_record::Json;
  Result<json_record::TopLevel> top = json_record::Read(body);
  if (!top) return Fail(top.error());
  if (top->kind == Json::value_t::null) return std::optional<Target>();
  if (top->kind != Json::value_t::object) {
    return Fail("json: cannot unmarshal " + json_record::KindName(top->kind) +
                    " into a value of type Target",
                ErrorKind::kInvalidArgument);
  }
  Target target;
  std::optional<Error> first_error;
  for (const json_record::Member& member : top->members) {
    if (json_record::Matches(member.key, "region")) {
      if (Status s = target.region.UnmarshalJSON(
              member.value.dump(-1, ' ', false, Json::error_handler_t::replace));
          !s) {
        return Fail(std::move(s.error()));
      }
    } else if (json_record::Matches(member.key, "target")) {
      if (member.value.is_string()) {
        target.version = member.value.get<std::string>();
      } else if (!member.value.is_null() && !first_error) {
        first_error = json_record::TypeError(member.value, "target", "string");
      }
    }
  }
  if (first_error) return Fail(std::move(*first_error));
  return std::optional<Target>(std::move(target));
}

Result<std::optional<Target>> GetTarget(helpers::Logger* logger) {
  Result<std::string> uuid = helpers::GetHardwareUUID(false);
  if (!uuid) return Fail(uuid.error());

  const helpers::ConfigRead config = helpers::GetConfig(logger);
  const std::string url =
      helpers::TargetUrl(config.config.region, buildflags::kArch, buildflags::kOs, *uuid);

  Result<std::unique_ptr<helpers::HttpClient>> client = helpers::MakeClient(
      platform::JoinPath(helpers::kInstallFolder, helpers::kCaBundleName), true);
  if (!client) return Fail(client.error());

  Result<helpers::Response> response = (*client)->Get(url);
  if (!response) return Fail(response.error());
  // The status is not examined: whatever arrived is decoded.
  return DecodeTarget(response->body);
}

}  // namespace glent::update
