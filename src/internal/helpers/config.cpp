// Reading the configuration file. The bytes are decoded by the shared
// record reader (json_record.h), whose rules are the file's: exactly one
// JSON value, members matched by exact key and then with letter case
// ignored, null keeps a field, a wrong kind keeps its field and fails the
// decoding at the end with the first such error, and an invalid REGION stops
// decoding at once.
#include "internal/helpers/config.h"

#include <memory>
#include <utility>

#include "internal/helpers/config_internal.h"
#include "internal/helpers/filesystem.h"
#include "internal/helpers/json_record.h"
#include "internal/helpers/paths.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace glent::helpers {

std::string getConfPath() { return platform::JoinPath(kDataFolder, kConfigFileName); }

Status decodeConfig(std::string_view bytes, Config& config) {
  const json_record::Field fields[] = {
      {"ACTIVATION_REQUESTED_NONCE", &config.activation_requested_nonce},
      {"AGENT_KEY", &config.agent_key},
      {"HIDDEN", &config.hidden},
      {"NEEDS_OWNER", &config.needs_owner},
      {"OWNER_EMAIL", &config.owner_email},
      {"REGION", &config.region},
  };
  Result<bool> decoded = json_record::Decode(bytes, "Config", fields);
  if (!decoded) return Fail(std::move(decoded.error()));
  return {};
}

ConfigRead GetConfig(Logger* logger) {
  std::shared_ptr<Logger> discard;
  if (logger == nullptr) {
    discard = NewDiscardLogger();
    logger = discard.get();
  }
  logger->Log("msg", "Reading config file");

  ConfigRead out;
  out.path = getConfPath();
  const std::string& path = out.path;

  Result<platform::FileInfo> info = platform::Stat(path);
  if (!info) {
    if (info.error().Is(ErrorKind::kNotFound)) {
      std::string message = StrFormat("%s not found", path.c_str());
      logger->ErrorString(message, "dir", path, "err", info.error());
      out.error = Error(std::move(message), ErrorKind::kNotFound);
    } else {
      out.error = Error::Wrap("Unexpected error getting file info.", std::move(info.error()));
    }
    return out;
  }
  if (info->is_directory) {
    logger->ErrorString(StrFormat("%s is a directory", path.c_str()), "dir", path, "err", nullptr);
    out.error = Error("glent config file is a directory", ErrorKind::kIsDirectory);
    return out;
  }

  BoundedRead read = BoundedReadFile(path, kConfigSizeLimit);
  if (read.error) {
    logger->ErrorString(StrFormat("Unable to read %s", path.c_str()), "dir", path, "err",
                        *read.error);
    out.error = Error("unable to read file");
    return out;
  }

  if (Status decoded = decodeConfig(read.bytes, out.config); !decoded) {
    logger->ErrorString(StrFormat("%s is a malformed Glent config file", path.c_str()), "dir", path,
                        "err", decoded.error());
    out.error = Error("malformed config", ErrorKind::kInvalidArgument);
    return out;
  }

  logger->Log("msg", StrFormat("Read config file %s", path.c_str()));
  return out;
}

}  // namespace glent::helpers
