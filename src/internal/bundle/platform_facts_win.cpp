/*
 * Answers the bundle's questions about the operating system through Win32: version resources,
 * Authenticode verification, owner and DACL, OS version, uptime and time zone, and bounded reads
 * of a file's tail and a folder's listing. Each public function first turns the bundle path into a
 * wide path with Win32Path and reports a failure there as its own error. The functions that return
 * JSON put Win32 failures into an "error" or "detail" field, while ReadTail and ListFolder return
 * Result errors. Reparse points are opened as themselves or only flagged, never followed.
 */
#include <windows.h>
// after windows.h
#include <aclapi.h>
#include <sddl.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "internal/bundle/platform_facts.h"
#include "platform/path.h"
#include "platform/utf16_win.h"

namespace glent::bundle {

using nlohmann::json;
using platform::win::Utf16ToUtf8;
using platform::win::Win32ErrorText;

namespace {

std::string Hex32(unsigned long code) {
  char text[16];
  // Example: code 5 gives "0x00000005"; the l modifier matches unsigned long.
  std::snprintf(text, sizeof(text), "0x%08lX", code);
  return text;
}

platform::FileTime FromFileTime(const FILETIME& ft) {
  // 100 ns ticks since 1601-01-01; the Unix epoch is 11644473600 s later.
  const std::uint64_t ticks = (std::uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
  // Example: ticks equal to 116444736000000000 give 0, the Unix epoch; earlier times come out
  // negative.
  const std::int64_t unix_100ns = static_cast<std::int64_t>(ticks) - 116444736000000000LL;
  // duration_cast truncates whenever FileTime's tick is coarser than 100 ns.
  return platform::FileTime(std::chrono::duration_cast<platform::FileTime::duration>(
      std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>(unix_100ns)));
}

std::string VersionText(DWORD ms, DWORD ls) {
  return std::to_string(HIWORD(ms)) + "." + std::to_string(LOWORD(ms)) + "." +
         std::to_string(HIWORD(ls)) + "." + std::to_string(LOWORD(ls));
}

// The simple display name of the certificate that signed the file, from
// the state WinVerifyTrust left.
json SignerName(HANDLE state) {
  // The state is valid only between the WTD_STATEACTION_VERIFY and WTD_STATEACTION_CLOSE calls in
  // ProgramSignature, so SignerName must be called between them.
  CRYPT_PROVIDER_DATA* data = WTHelperProvDataFromStateData(state);
  if (data == nullptr) return nullptr;
  // Index 0 is the primary signer, not a countersigner, and element 0 of its chain is the signing
  // certificate itself.
  CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(data, 0, FALSE, 0);
  if (signer == nullptr || signer->csCertChain == 0 || signer->pasCertChain == nullptr ||
      signer->pasCertChain[0].pCert == nullptr) {
    return nullptr;
  }
  wchar_t name[512];
  const DWORD n = CertGetNameStringW(signer->pasCertChain[0].pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE,
                                     0, nullptr, name, 512);
  // The count includes the terminating null, so 1 means an empty name, and n - 1 drops the null.
  if (n <= 1) return nullptr;
  return Utf16ToUtf8(std::wstring_view(name, n - 1));
}

}  // namespace

json ProgramVersion(std::string_view path) {
  Result<std::wstring> wide = platform::win::Win32Path("version", path);
  if (!wide) return {{"error", wide.error().message()}};
  DWORD ignored = 0;
  // The size is 0 both when the file has no version resource and when it cannot be read;
  // GetLastError tells the two apart.
  const DWORD size = GetFileVersionInfoSizeW(wide->c_str(), &ignored);
  if (size == 0) {
    const DWORD error = GetLastError();
    // These codes mean there is no resource to read, so no detail is added; any other code is kept
    // as "detail".
    if (error == ERROR_RESOURCE_DATA_NOT_FOUND || error == ERROR_RESOURCE_TYPE_NOT_FOUND ||
        error == ERROR_RESOURCE_NAME_NOT_FOUND || error == ERROR_BAD_FORMAT ||
        error == ERROR_SUCCESS) {
      return {{"version", "no version resource"}};
    }
    return {{"version", "no version resource"}, {"detail", Win32ErrorText(error)}};
  }
  // A version resource is a few KiB; the size comes from the file itself,
  // so it is bounded before it is trusted.
  if (size > (1u << 20)) return {{"error", "version resource larger than 1 MiB"}};
  auto buffer = std::make_unique<unsigned char[]>(size);
  // VerQueryValueW returns a pointer into this buffer, so the buffer must outlive `fixed`.
  if (!GetFileVersionInfoW(wide->c_str(), 0, size, buffer.get())) {
    return {{"error", Win32ErrorText(GetLastError())}};
  }
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The root path "\\" asks for the VS_FIXEDFILEINFO block; a short length or an unexpected
  // dwSignature means the block is not used.
  if (!VerQueryValueW(buffer.get(), L"\\", reinterpret_cast<void**>(&fixed), &length) ||
      fixed == nullptr || length < sizeof(VS_FIXEDFILEINFO) || fixed->dwSignature != 0xFEEF04BD) {
    return {{"version", "no fixed version information"}};
  }
  return {{"file_version", VersionText(fixed->dwFileVersionMS, fixed->dwFileVersionLS)},
          {"product_version", VersionText(fixed->dwProductVersionMS, fixed->dwProductVersionLS)}};
}

json ProgramSignature(std::string_view path) {
  Result<std::wstring> wide = platform::win::Win32Path("verify", path);
  if (!wide) return {{"error", wide.error().message()}};
  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof(file);
  file.pcwszFilePath = wide->c_str();
  WINTRUST_DATA data{};
  data.cbStruct = sizeof(data);
  data.dwUIChoice = WTD_UI_NONE;
  // No revocation check and no network: the bundle must not hang on a
  // computer that cannot reach the CA, and it reports, it does not decide.
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  // VERIFY keeps the state data in hWVTStateData so that the signer can be read from it; the CLOSE
  // call below must follow to release it.
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  // Cache-only URL retrieval keeps chain building from fetching anything over the network.
  data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  // INVALID_HANDLE_VALUE as the window handle means no interactive user, so no dialog can appear.
  const LONG result = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  // The signer is read even when verification failed, so an untrusted or unverifiable signature
  // still shows who signed, as long as the state holds a signer.
  json out = {{"verified", result == ERROR_SUCCESS}, {"signer", SignerName(data.hWVTStateData)}};
  const auto code = static_cast<unsigned long>(result);
  if (result == ERROR_SUCCESS) {
    out["result"] = "verified";
  } else if (code == static_cast<unsigned long>(TRUST_E_NOSIGNATURE)) {
    out["result"] = "not signed (" + Hex32(code) + ")";
  } else {
    out["result"] = Hex32(code) + " " + Win32ErrorText(code);
  }
  // The same data, now with CLOSE, releases the state that VERIFY kept; the second call's result
  // is not needed.
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  return out;
}

json FileSecurity(std::string_view path) {
  Result<std::wstring> wide = platform::win::Win32Path("security", path);
  if (!wide) return {{"error", wide.error().message()}};
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  // GetNamedSecurityInfoW allocates sd and sets owner to point inside it, so owner may be used
  // only until LocalFree(sd) at the end.
  const DWORD rc = GetNamedSecurityInfoW(wide->c_str(), SE_FILE_OBJECT,
                                         OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                         &owner, nullptr, nullptr, nullptr, &sd);
  if (rc != ERROR_SUCCESS) return {{"error", Win32ErrorText(rc)}};
  json out;
  LPWSTR sddl = nullptr;
  // A failed conversion only leaves "sddl" out; the owner fields are still filled.
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
          sd, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &sddl,
          nullptr)) {
    out["sddl"] = Utf16ToUtf8(sddl);
    LocalFree(sddl);
  }
  if (owner != nullptr) {
    LPWSTR sid = nullptr;
    if (ConvertSidToStringSidW(owner, &sid)) {
      out["owner_sid"] = Utf16ToUtf8(sid);
      LocalFree(sid);
    }
    wchar_t name[256], domain[256];
    DWORD name_size = 256, domain_size = 256;
    SID_NAME_USE use;
    // A lookup that fails, for an account that cannot be resolved or a name that does not fit 256
    // characters, leaves "owner" out while "owner_sid" stays.
    if (LookupAccountSidW(nullptr, owner, name, &name_size, domain, &domain_size, &use)) {
      out["owner"] = Utf16ToUtf8(domain) + "\\" + Utf16ToUtf8(name);
    }
  }
  LocalFree(sd);
  return out;
}

json SystemFacts() {
  json out;
  // GetVersionExW answers what the manifest lets a program see;
  // RtlGetVersion the real version.
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof(version);
  // GetModuleHandleW only finds a module that is already loaded and takes no reference, so there
  // is nothing to free.
  if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
    auto get = reinterpret_cast<RtlGetVersionFn>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
    // RtlGetVersion returns an NTSTATUS, which is 0 on success; any failure leaves "os" out.
    if (get != nullptr && get(&version) == 0) {
      out["os"] = "Windows " + std::to_string(version.dwMajorVersion) + "." +
                  std::to_string(version.dwMinorVersion) + "." +
                  std::to_string(version.dwBuildNumber);
    }
  }
  // Milliseconds since boot, truncated to whole seconds: 90500 ms gives 90.
  out["uptime_seconds"] = static_cast<std::int64_t>(GetTickCount64() / 1000);
  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  const DWORD kind = GetDynamicTimeZoneInformation(&zone);
  if (kind != TIME_ZONE_ID_INVALID) {
    out["time_zone"] = Utf16ToUtf8(zone.TimeZoneKeyName);
    // Bias is the number of minutes added to local time to get UTC, so its negation is local minus
    // UTC: a Bias of -60 gives +60. Only the base Bias is used, without the standard or daylight
    // bias.
    out["utc_offset_minutes"] = -static_cast<long>(zone.Bias);
  }
  return out;
}

Result<Tail> ReadTail(std::string_view path, std::size_t max_bytes) {
  Result<std::wstring> wide = platform::win::Win32Path("open", path);
  if (!wide) return Fail(std::move(wide.error()));
  // A reparse point is opened as itself and refused below, never followed.
  const HANDLE file = CreateFileW(wide->c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Fail(platform::win::LastWin32Error("open", path));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    CloseHandle(file);
    return Fail("open " + std::string(path) + ": not a regular file");
  }
  Tail tail;
  tail.size =
      static_cast<std::int64_t>((std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
  // The same arithmetic as on the host: a size of 10000 and max_bytes of 4096 give start 5904.
  const std::int64_t start = tail.size > static_cast<std::int64_t>(max_bytes)
                                 ? tail.size - static_cast<std::int64_t>(max_bytes)
                                 : 0;
  LARGE_INTEGER at;
  at.QuadPart = start;
  if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) {
    Error error = platform::win::LastWin32Error("seek", path);
    CloseHandle(file);
    return Fail(std::move(error));
  }
  tail.bytes.resize(static_cast<std::size_t>(tail.size - start));
  std::size_t got = 0;
  while (got < tail.bytes.size()) {
    DWORD n = 0;
    // ReadFile takes a DWORD count, so each read asks for at most 1 MiB; a 3 MiB tail takes three
    // reads.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(tail.bytes.size() - got, 1u << 20));
    // An n of 0 is end of file, meaning the file shrank after its size was read; the resize below
    // keeps only what came.
    if (!ReadFile(file, tail.bytes.data() + got, want, &n, nullptr) || n == 0) break;
    got += n;
  }
  CloseHandle(file);
  tail.bytes.resize(got);
  return tail;
}

Result<Folder> ListFolder(std::string_view path, std::size_t max_entries) {
  // The "*" pattern makes the search return every entry of the folder.
  Result<std::wstring> wide = platform::win::Win32Path("list", platform::JoinPath(path, "*"));
  if (!wide) return Fail(std::move(wide.error()));
  WIN32_FIND_DATAW found;
  // FindExInfoBasic skips the short 8.3 names, and FIND_FIRST_EX_LARGE_FETCH asks for larger
  // batches per call. The first entry arrives with the handle, which is why the loop is a
  // do-while.
  const HANDLE find = FindFirstFileExW(wide->c_str(), FindExInfoBasic, &found,
                                       FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) return Fail(platform::win::LastWin32Error("list", path));
  Folder folder;
  do {
    const std::wstring_view name = found.cFileName;
    // In a do-while, continue jumps to the FindNextFileW condition, so "." and ".." are skipped
    // without ending the loop.
    if (name == L"." || name == L"..") continue;
    // As on the host, exactly max_entries are kept, and more marks that a further entry exists.
    if (folder.entries.size() == max_entries) {
      folder.more = true;
      break;
    }
    FolderEntry entry;
    entry.name = Utf16ToUtf8(name);
    entry.is_directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Only the reparse attribute is read, so is_link covers symbolic links, junctions and any
    // other reparse point; is_other is left false.
    entry.is_link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    entry.size =
        static_cast<std::int64_t>((std::uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow);
    entry.modified = FromFileTime(found.ftLastWriteTime);
    folder.entries.push_back(std::move(entry));
  } while (FindNextFileW(find, &found));
  FindClose(find);
  // Names are compared as UTF-8 bytes after conversion, which orders them by code point.
  std::sort(folder.entries.begin(), folder.entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return folder;
}

}  // namespace glent::bundle
