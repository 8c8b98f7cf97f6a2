// Registry keys of the local computer through the W functions.
#include <windows.h>

#include "platform/registry.h"
#include "platform/utf16_win.h"

namespace glent::platform {

// Owns the open HKEY and closes it when destroyed; RegistryKey's moves pass the ownership on
// through unique_ptr.
struct RegistryKey::Impl {
  HKEY key = nullptr;
  std::string name;
  ~Impl() {
    if (key != nullptr) RegCloseKey(key);
  }

  // Converts the value name to UTF-16 and hands RegSetValueExW the raw bytes. A failure message
  // names both the key and the value.
  Status Set(std::string_view value_name, DWORD type, const BYTE* data, DWORD size) {
    auto wname = win::Utf8ToUtf16(value_name);
    if (!wname) return Fail(wname.error());
    const LSTATUS rc = RegSetValueExW(key, wname->c_str(), 0, type, data, size);
    if (rc != ERROR_SUCCESS) {
      return Fail(win::Win32Error("set registry value", name + "\\" + std::string(value_name),
                                  static_cast<unsigned long>(rc)));
    }
    return {};
  }

  // The value is converted to UTF-16; e.g. "ab" is stored as (2 + 1) * 2 = 6 bytes.
  Status SetText(std::string_view value_name, DWORD type, std::string_view value) {
    auto wvalue = win::Utf8ToUtf16(value);
    if (!wvalue) return Fail(wvalue.error());
    // The stored size counts the terminating NUL.
    return Set(value_name, type, reinterpret_cast<const BYTE*>(wvalue->c_str()),
               static_cast<DWORD>((wvalue->size() + 1) * sizeof(wchar_t)));
  }
};

RegistryKey::RegistryKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RegistryKey::RegistryKey(RegistryKey&&) noexcept = default;
RegistryKey& RegistryKey::operator=(RegistryKey&&) noexcept = default;
RegistryKey::~RegistryKey() = default;

Status RegistryKey::SetDword(std::string_view name, std::uint32_t value) {
  // The copy gives RegSetValueExW a pointer to exactly four bytes.
  const DWORD v = value;
  return impl_->Set(name, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof(v));
}
Status RegistryKey::SetString(std::string_view name, std::string_view value) {
  return impl_->SetText(name, REG_SZ, value);
}
Status RegistryKey::SetExpandString(std::string_view name, std::string_view value) {
  return impl_->SetText(name, REG_EXPAND_SZ, value);
}

// Opens the parent with only the right to create sub-keys, then creates or opens the sub-key with
// only the right to set values.
Result<CreatedKey> CreateLocalMachineKey(std::string_view parent, std::string_view subkey) {
  auto wparent = win::Utf8ToUtf16(parent);
  if (!wparent) return Fail(wparent.error());
  auto wsub = win::Utf8ToUtf16(subkey);
  if (!wsub) return Fail(wsub.error());
  const std::string display = "HKLM\\" + std::string(parent);
  HKEY parent_key = nullptr;
  LSTATUS rc =
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, wparent->c_str(), 0, KEY_CREATE_SUB_KEY, &parent_key);
  if (rc != ERROR_SUCCESS) {
    return Fail(win::Win32Error("open registry key", display, static_cast<unsigned long>(rc)));
  }
  auto impl = std::make_unique<RegistryKey::Impl>();
  // Set before the create call so that a failure message names the full key.
  impl->name = display + "\\" + std::string(subkey);
  DWORD disposition = 0;
  rc = RegCreateKeyExW(parent_key, wsub->c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                       KEY_SET_VALUE, nullptr, &impl->key, &disposition);
  // Closed before rc is checked, so the parent handle is released on both paths.
  RegCloseKey(parent_key);
  if (rc != ERROR_SUCCESS) {
    // Reset so that Impl's destructor does not close a handle that was never opened.
    impl->key = nullptr;
    return Fail(win::Win32Error("create registry key", impl->name, static_cast<unsigned long>(rc)));
  }
  // Any other disposition means the key was created by this call.
  const bool existed = disposition == REG_OPENED_EXISTING_KEY;
  return CreatedKey{RegistryKey(std::move(impl)), existed};
}

}  // namespace glent::platform
