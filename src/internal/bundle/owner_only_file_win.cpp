/*
 * Creates the bundle file on Windows with its access rules fixed at creation, and later keeps it
 * or deletes it. Create turns the path into a Win32 path, finds the SID of the process user,
 * builds the descriptor from OwnerOnlySddl for that SID and passes it to CreateFileW with
 * CREATE_NEW. The object stores the HANDLE as an integer, with -1 meaning closed. A move takes the
 * handle from its source. Commit flushes and closes so the file stays, while Discard (also run by
 * the destructor) closes and deletes it.
 */
#include <windows.h>
// after windows.h
#include <sddl.h>

#include <memory>

#include "internal/bundle/owner_only_file.h"
#include "platform/utf16_win.h"

namespace glent::bundle {
namespace {

using platform::win::LastWin32Error;
using platform::win::Utf16ToUtf8;

// The SID of the user this process runs as, in its string form.
Result<std::string> ProcessUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return Fail(LastWin32Error("OpenProcessToken", "the process"));
  }
  DWORD size = 0;
  // The first call, with no buffer, only asks for the size; its failure is expected and ignored.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  // At least one byte is allocated, so the second call always gets a real buffer.
  auto buffer = std::make_unique<unsigned char[]>(size == 0 ? 1 : size);
  const BOOL got = GetTokenInformation(token, TokenUser, buffer.get(), size, &size);
  // The error is taken before CloseHandle can overwrite it.
  const DWORD got_error = GetLastError();
  CloseHandle(token);
  if (!got) return Fail(platform::win::Win32Error("GetTokenInformation", "TokenUser", got_error));
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.get());
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(user->User.Sid, &text)) {
    return Fail(LastWin32Error("ConvertSidToStringSid", "the process user"));
  }
  // The string from ConvertSidToStringSidW is copied into UTF-8, then released with LocalFree.
  std::string sid = Utf16ToUtf8(text);
  LocalFree(text);
  return sid;
}

}  // namespace

Result<OwnerOnlyFile> OwnerOnlyFile::Create(std::string_view path) {
  Result<std::wstring> wide = platform::win::Win32Path("create", path);
  if (!wide) return Fail(std::move(wide.error()));
  Result<std::string> sid = ProcessUserSid();
  if (!sid) return Fail(std::move(sid.error()));
  // The SDDL text is converted to UTF-16 for the wide API.
  Result<std::wstring> sddl = platform::win::Utf8ToUtf16(OwnerOnlySddl(*sid));
  if (!sddl) return Fail(std::move(sddl.error()));
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl->c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return Fail(LastWin32Error("ConvertStringSecurityDescriptorToSecurityDescriptor", path));
  }
  // bInheritHandle is FALSE, so child processes do not inherit the handle.
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
  // CREATE_NEW fails on anything at the path, a reparse point (link)
  // included, so nothing is followed or replaced and the descriptor is the
  // file's from its first moment.
  const HANDLE handle = CreateFileW(wide->c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  // The error is read before LocalFree, which could change the last error.
  const DWORD error = GetLastError();
  // The descriptor is freed on both paths; once CreateFileW returns, it is no longer needed.
  LocalFree(descriptor);
  if (handle == INVALID_HANDLE_VALUE) return Fail(platform::win::Win32Error("create", path, error));
  // The path is kept as the user gave it; Discard turns it into a Win32 path again to delete the
  // file.
  return OwnerOnlyFile(reinterpret_cast<std::intptr_t>(handle), std::string(path));
}

OwnerOnlyFile::OwnerOnlyFile(OwnerOnlyFile&& other) noexcept
    : handle_(other.handle_), path_(std::move(other.path_)) {
  // The source is marked closed, so its destructor neither closes nor deletes the file.
  other.handle_ = -1;
}

OwnerOnlyFile::~OwnerOnlyFile() { Discard(); }

void OwnerOnlyFile::Discard() {
  // A moved-from or committed object is left alone.
  if (handle_ == -1) return;
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
  if (Result<std::wstring> wide = platform::win::Win32Path("remove", path_)) {
    DeleteFileW(wide->c_str());
  }
}

Status OwnerOnlyFile::Write(std::string_view bytes) {
  if (handle_ == -1) return Fail("write " + path_ + ": the file is closed");
  while (!bytes.empty()) {
    // WriteFile takes a DWORD count, so each call gets at most 1 GiB (1 << 30); the loop resumes
    // after what was written, so 3 GiB takes at least three calls.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(handle_), bytes.data(), chunk, &written, nullptr)) {
      return Fail(LastWin32Error("write", path_));
    }
    bytes.remove_prefix(written);
  }
  return {};
}

Status OwnerOnlyFile::Commit() {
  if (handle_ == -1) return Fail("close " + path_ + ": the file is closed");
  const HANDLE handle = reinterpret_cast<HANDLE>(handle_);
  // If the flush fails, the file is closed and deleted, so no partial bundle remains.
  if (!FlushFileBuffers(handle)) {
    Error error = LastWin32Error("flush", path_);
    Discard();
    return Fail(std::move(error));
  }
  // The handle is marked closed before CloseHandle, so whatever that returns, the destructor never
  // deletes the flushed file.
  handle_ = -1;
  // A failed close is reported and the file is left in place.
  if (!CloseHandle(handle)) return Fail(LastWin32Error("close", path_));
  return {};
}

}  // namespace glent::bundle
