// Keys and values of the local computer's registry (HKEY_LOCAL_MACHINE),
// as far as the service needs them: create a key under an existing parent
// and write values to it. Windows (registry_win.cpp): the real registry.
// Host (registry_posix.cpp): one JSON file per key,
// $GLENT_SYSROOT/registry/HKLM/<key path, "/" separated>.json, holding
// {"values":[{"name":...,"type":"REG_DWORD","data":1}, ...]} in the order the
// values were first written; a key exists when its file does.
#ifndef GLENT_PLATFORM_REGISTRY_H_
#define GLENT_PLATFORM_REGISTRY_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace glent::platform {

class RegistryKey {
 public:
  RegistryKey(RegistryKey&&) noexcept;
  RegistryKey& operator=(RegistryKey&&) noexcept;
  ~RegistryKey();

  Status SetDword(std::string_view name, std::uint32_t value);
  // REG_SZ.
  Status SetString(std::string_view name, std::string_view value);
  // REG_EXPAND_SZ: stored unexpanded; readers expand %VARIABLE% references.
  Status SetExpandString(std::string_view name, std::string_view value);

  struct Impl;
  explicit RegistryKey(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

struct CreatedKey {
  RegistryKey key;  // open with the right to set values
  bool existed;     // the key was there already
};

// Opens HKLM\`parent` with the right to create sub-keys and creates (or
// opens) its sub-key `subkey` with the right to set values. `parent` must
// exist on Windows; the host creates it.
Result<CreatedKey> CreateLocalMachineKey(std::string_view parent, std::string_view subkey);

}  // namespace glent::platform

#endif  // GLENT_PLATFORM_REGISTRY_H_
