/*
 * Builds source registration on the registry wrapper: one created key, then its values written
 * through that key in order, stopping at the first failure.
 */
#include "platform/eventlog.h"

#include "platform/registry.h"

namespace glent::platform {

Status InstallEventSource(std::string_view source, std::string_view message_file,
                          std::uint32_t types) {
  auto created = CreateLocalMachineKey(kApplicationLogKey, source);
  if (!created) return Fail(created.error());
  // Checked before any write, so an existing source's values are never overwritten.
  if (created->existed) {
    return Fail(std::string(source) + " registry key exists already", ErrorKind::kAlreadyExists);
  }
  RegistryKey& key = created->key;
  if (auto s = key.SetDword("CustomSource", 1); !s) return s;
  if (auto s = key.SetExpandString("EventMessageFile", message_file); !s) return s;
  return key.SetDword("TypesSupported", types);
}

}  // namespace glent::platform
