// Registry stand-in: one JSON file per key under $GLENT_SYSROOT/registry/HKLM.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "platform/errno_posix.h"
#include "platform/host_path.h"
#include "platform/registry.h"

namespace glent::platform {

namespace {

// A key file is a handful of values; anything larger is not ours.
constexpr std::uintmax_t kMaxKeyFileSize = 1 << 20;

// Maps a key path to its JSON file by turning each backslash into a slash and adding ".json"; e.g.
// sysroot "/r" and key "Software\Glent" give "/r/registry/HKLM/Software/Glent.json".
std::string KeyFilePath(const std::string& sysroot, std::string_view key_path) {
  std::string rel(key_path);
  for (char& c : rel) {
    if (c == '\\') c = '/';
  }
  return sysroot + "/registry/HKLM/" + rel + ".json";
}

// Builds "op path: text" from an errno code and carries the error kind derived from that code.
Error ErrnoError(std::string_view op, std::string_view path, int code) {
  return Error(std::string(op) + " " + std::string(path) + ": " + ErrnoText(code), ErrnoKind(code));
}

}  // namespace

// Holds no open handle; each Set reads the key's file anew, so the file must still exist when a
// value is set.
struct RegistryKey::Impl {
  std::string file;  // host path of the key's file
  std::string name;  // HKLM\... for messages

  // Reads the whole file, puts the value into its list and writes the result back. A document that
  // does not parse, is not an object or has no "values" array starts over as an empty list.
  Status Set(std::string_view value_name, const char* type, nlohmann::json data) {
    std::error_code ec;
    // Fails when the file is gone, for example if it was removed after CreateLocalMachineKey made
    // it.
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) return Fail(ErrnoError("read registry key", name, ec.value()));
    if (size > kMaxKeyFileSize) return Fail("registry key " + name + " is too large");
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // With exceptions turned off, bad JSON gives a discarded value instead of throwing.
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || !doc["values"].is_array()) {
      doc = nlohmann::json{{"values", nlohmann::json::array()}};
    }
    nlohmann::json entry{{"name", std::string(value_name)}, {"type", type}, {"data", data}};
    bool replaced = false;
    // The loop does not stop at the first match, so every entry with this name gets the new type
    // and data.
    for (auto& v : doc["values"]) {
      if (!v.is_object()) continue;
      const auto found = v.find("name");
      if (found == v.end()) continue;
      // Every name this stand-in writes is a string; a key whose file holds
      // another kind was not written by it, and is reported, not rewritten.
      if (!found->is_string()) {
        return Fail("registry key " + name + " is malformed: a value's name is not a string");
      }
      if (found->get_ref<const std::string&>() == value_name) {
        v = entry;
        replaced = true;
      }
    }
    // Appended only when no name matched, so values keep the order in which they were first
    // written.
    if (!replaced) doc["values"].push_back(entry);
    // Replace the file as a whole so a reader never sees half a key.
    const std::string tmp = file + ".tmp";
    {
      // Truncating overwrites a temporary file left behind by an earlier failed write.
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out << doc.dump() << "\n";
      if (!out.flush()) return Fail("write registry key " + name + ": write failed");
    }
    // rename replaces the key's file in one step, so the old content stays until the new one is
    // complete.
    if (::rename(tmp.c_str(), file.c_str()) != 0) {
      return Fail(ErrnoError("write registry key", name, errno));
    }
    return {};
  }
};

RegistryKey::RegistryKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RegistryKey::RegistryKey(RegistryKey&&) noexcept = default;
RegistryKey& RegistryKey::operator=(RegistryKey&&) noexcept = default;
RegistryKey::~RegistryKey() = default;

Status RegistryKey::SetDword(std::string_view name, std::uint32_t value) {
  return impl_->Set(name, "REG_DWORD", value);
}
Status RegistryKey::SetString(std::string_view name, std::string_view value) {
  return impl_->Set(name, "REG_SZ", std::string(value));
}
Status RegistryKey::SetExpandString(std::string_view name, std::string_view value) {
  return impl_->Set(name, "REG_EXPAND_SZ", std::string(value));
}

// Makes the parent's directories as needed, so a missing parent is created. It then creates the
// key's file only if none exists, and reports which case happened.
Result<CreatedKey> CreateLocalMachineKey(std::string_view parent, std::string_view subkey) {
  auto sysroot = Sysroot();
  if (!sysroot) return Fail(sysroot.error());
  const std::string key_name = std::string(parent) + "\\" + std::string(subkey);
  const std::string display = "HKLM\\" + key_name;
  const std::string file = KeyFilePath(*sysroot, key_name);
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
  if (ec) return Fail(ErrnoError("create registry key", display, ec.value()));
  bool existed = false;
  // With O_EXCL, EEXIST means the key already exists; its file is left untouched.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno != EEXIST) return Fail(ErrnoError("create registry key", display, errno));
    existed = true;
  } else {
    // A new key starts with an empty values list, which Set can read as a valid document.
    static constexpr char kEmpty[] = "{\"values\":[]}\n";
    const ssize_t n = ::write(fd, kEmpty, sizeof(kEmpty) - 1);
    // errno is saved before close, which may change it.
    const int write_errno = errno;
    ::close(fd);
    // A short write sets no errno, so it is reported as EIO.
    if (n != static_cast<ssize_t>(sizeof(kEmpty) - 1)) {
      return Fail(ErrnoError("create registry key", display, n < 0 ? write_errno : EIO));
    }
  }
  auto impl = std::make_unique<RegistryKey::Impl>();
  impl->file = file;
  impl->name = display;
  return CreatedKey{RegistryKey(std::move(impl)), existed};
}

}  // namespace glent::platform
