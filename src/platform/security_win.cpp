// The data folder's check through the Win32 security API. Every object is
// opened by handle with FILE_FLAG_OPEN_REPARSE_POINT (so a symbolic link or
// junction is the link itself, never its target) and
// FILE_FLAG_BACKUP_SEMANTICS (folders, and with the backup and restore
// privileges enabled for the walk, objects whose DACL shuts SYSTEM out);
// descriptors are read and set on those handles (GetSecurityInfo,
// SetSecurityInfo), never by name, which would follow links.
#include <windows.h>
// clang-format off
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/path.h"
#include "platform/security.h"
#include "platform/security_internal.h"
#include "platform/utf16_win.h"

namespace glent::platform {

namespace {

using Clock = std::chrono::steady_clock;
using win::LastWin32Error;
using win::Utf16ToUtf8;
using win::Utf8ToUtf16;
using win::Win32Error;

// The data folder's descriptor, the one place where it is written down (the
// package's MsiLockPermissionsEx rows carry the same text):
//   O:SY G:SY         owner and group SYSTEM
//   D:PAI             a protected DACL (nothing inherited from ProgramData,
//                     whose ACL lets every user create files and folders)
//   (A;OICI;FA;;;SY)  SYSTEM: full control, for the folder and all below
//   (A;OICI;FA;;;BA)  Administrators: full control, likewise
//   (A;OICI;0x1200a9;;;BU)
//                     Users: read and execute (FILE_GENERIC_READ |
//                     FILE_GENERIC_EXECUTE): enrollui and glent-doctor run
//                     as the user and read uuid.txt and glent.conf.
constexpr wchar_t kDataFolderSddl[] =
    L"O:SYG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

// Rights that let their holder change an object, its contents or who may
// reach it. Anyone but SYSTEM and Administrators holding one makes the
// object unsafe.
constexpr ACCESS_MASK kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                      FILE_DELETE_CHILD | FILE_WRITE_ATTRIBUTES | DELETE |
                                      WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

const internal::SecuritySeam* g_seam = nullptr;

struct LocalFreer {
  void operator()(void* p) const { LocalFree(p); }
};
using LocalPtr = std::unique_ptr<void, LocalFreer>;

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

std::string Msg(std::string_view path, std::string_view op, DWORD code) {
  return std::string(path) + ": " + std::string(op) + ": " + win::Win32ErrorText(code);
}

Result<LocalPtr> FromSddl(std::wstring_view sddl) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  const std::wstring text(sddl);
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &sd,
                                                            nullptr)) {
    return Fail(LastWin32Error("parse descriptor", Utf16ToUtf8(sddl)));
  }
  return LocalPtr(sd);
}

Result<std::string> ToSddl(PSECURITY_DESCRIPTOR sd, SECURITY_INFORMATION info) {
  LPWSTR text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, info, &text,
                                                            nullptr)) {
    return Fail(LastWin32Error("format descriptor", ""));
  }
  LocalPtr owned(text);
  return Utf16ToUtf8(text);
}

std::string SidText(PSID sid) {
  LPWSTR text = nullptr;
  if (sid == nullptr || !ConvertSidToStringSidW(sid, &text)) return "(none)";
  LocalPtr owned(text);
  return Utf16ToUtf8(text);
}

bool TrustedSid(PSID sid) {
  return sid != nullptr && (IsWellKnownSid(sid, WinLocalSystemSid) ||
                            IsWellKnownSid(sid, WinBuiltinAdministratorsSid));
}

internal::DescriptorState Classify(PSECURITY_DESCRIPTOR sd) {
  internal::DescriptorState state;
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (GetSecurityDescriptorOwner(sd, &owner, &defaulted)) {
    state.trusted_owner = TrustedSid(owner);
    state.owner = SidText(owner);
  }
  BOOL present = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) || !present || dacl == nullptr) {
    state.others_can_write = true;  // no DACL: everyone may do everything
    return state;
  }
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) {
      state.others_can_write = true;
      break;
    }
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
      // Callback and object ACEs have no place on a file; one that is there
      // cannot be judged, so it counts against the object.
      state.others_can_write = true;
      continue;
    }
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    PSID sid = &allowed->SidStart;
    // Inherit-only ACEs count too: they reach what is made here later. A
    // CREATOR OWNER ACE becomes the maker's, who can only be trusted when
    // no one else may write here.
    if (TrustedSid(sid) || IsWellKnownSid(sid, WinCreatorOwnerSid)) continue;
    if ((allowed->Mask & kChangeRights) != 0) state.others_can_write = true;
  }
  return state;
}

// A descriptor built here: owner SYSTEM (or none) and a DACL, self-relative.
struct BuiltDescriptor {
  std::vector<BYTE> bytes;
  PSECURITY_DESCRIPTOR get() { return bytes.data(); }
};

Result<std::vector<BYTE>> SystemSid() {
  std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
  DWORD size = static_cast<DWORD>(sid.size());
  if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, sid.data(), &size)) {
    return Fail(LastWin32Error("make SID", "SYSTEM"));
  }
  sid.resize(size);
  return sid;
}

// What an entry directly in the folder inherits from the folder's DACL, as
// Windows' own inheritance computes it: a file gets the object-inherit ACEs;
// a folder the container-inherit ones (still inheritable below, unless
// no-propagate) and the object-inherit-only ones as inherit-only.
Result<BuiltDescriptor> Inherited(PSECURITY_DESCRIPTOR folder_sd, bool is_directory,
                                  bool with_owner) {
  BOOL present = FALSE, defaulted = FALSE;
  PACL parent = nullptr;
  if (!GetSecurityDescriptorDacl(folder_sd, &present, &parent, &defaulted) || !present ||
      parent == nullptr) {
    return Fail("the folder's descriptor has no DACL");
  }
  struct Ace {
    BYTE flags;
    ACCESS_MASK mask;
    PSID sid;
  };
  std::vector<Ace> aces;
  DWORD acl_size = sizeof(ACL);
  for (DWORD i = 0; i < parent->AceCount; ++i) {
    void* raw = nullptr;
    if (!GetAce(parent, i, &raw)) return Fail(LastWin32Error("read ACE", ""));
    const auto* header = static_cast<const ACE_HEADER*>(raw);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE)
      return Fail("the folder's DACL is not allow-only");
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(raw);
    // Generic rights and CREATOR OWNER would have to be mapped for the
    // child; the folder's own descriptor holds neither.
    if ((allowed->Mask & (GENERIC_ALL | GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE)) != 0 ||
        IsWellKnownSid(&allowed->SidStart, WinCreatorOwnerSid)) {
      return Fail("the folder's DACL holds generic rights or CREATOR OWNER");
    }
    const BYTE f = header->AceFlags;
    BYTE flags = 0;
    if (is_directory && (f & CONTAINER_INHERIT_ACE)) {
      flags = (f & NO_PROPAGATE_INHERIT_ACE)
                  ? INHERITED_ACE
                  : ((f & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)) | INHERITED_ACE);
    } else if (is_directory && (f & OBJECT_INHERIT_ACE) && !(f & NO_PROPAGATE_INHERIT_ACE)) {
      flags = OBJECT_INHERIT_ACE | INHERIT_ONLY_ACE | INHERITED_ACE;
    } else if (!is_directory && (f & OBJECT_INHERIT_ACE)) {
      flags = INHERITED_ACE;
    } else {
      continue;
    }
    aces.push_back({flags, allowed->Mask, &allowed->SidStart});
    acl_size += static_cast<DWORD>(sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD)) +
                GetLengthSid(&allowed->SidStart);
  }
  std::vector<BYTE> acl_bytes(acl_size);
  auto* acl = reinterpret_cast<PACL>(acl_bytes.data());
  if (!InitializeAcl(acl, acl_size, ACL_REVISION)) return Fail(LastWin32Error("make ACL", ""));
  for (const Ace& a : aces) {
    if (!AddAccessAllowedAceEx(acl, ACL_REVISION, a.flags, a.mask, a.sid)) {
      return Fail(LastWin32Error("add ACE", ""));
    }
  }
  auto system = SystemSid();
  if (!system) return Fail(system.error());
  SECURITY_DESCRIPTOR absolute;
  if (!InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION) ||
      (with_owner && !SetSecurityDescriptorOwner(&absolute, system->data(), FALSE)) ||
      !SetSecurityDescriptorDacl(&absolute, TRUE, acl, FALSE) ||
      !SetSecurityDescriptorControl(&absolute, SE_DACL_AUTO_INHERITED, SE_DACL_AUTO_INHERITED)) {
    return Fail(LastWin32Error("make descriptor", ""));
  }
  DWORD size = 0;
  MakeSelfRelativeSD(&absolute, nullptr, &size);
  BuiltDescriptor built;
  built.bytes.resize(size);
  if (!MakeSelfRelativeSD(&absolute, built.get(), &size)) {
    return Fail(LastWin32Error("make descriptor", ""));
  }
  return built;
}

// Opens the object itself, never a link's target. Asks for the rights to
// change its descriptor as well, and settles for reading it when those are
// refused (the repair then fails visibly).
Result<UniqueHandle> OpenObject(std::string_view path, DWORD access, bool settle = true) {
  auto wide = win::Win32Path("open", path);
  if (!wide) return Fail(wide.error());
  // A trailing separator names the same folder but is refused by some calls.
  while (wide->size() > 3 && wide->back() == L'\\') wide->pop_back();
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  constexpr DWORD kFlags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE h = CreateFileW(wide->c_str(), access, kShare, nullptr, OPEN_EXISTING, kFlags, nullptr);
  if (h == INVALID_HANDLE_VALUE && settle && GetLastError() == ERROR_ACCESS_DENIED) {
    h = CreateFileW(wide->c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, kShare, nullptr,
                    OPEN_EXISTING, kFlags, nullptr);
  }
  if (h == INVALID_HANDLE_VALUE) return Fail(LastWin32Error("open", path));
  return UniqueHandle(h);
}

constexpr DWORD kInspectAndChange = READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES;

struct Kind {
  bool is_directory = false;
  bool is_reparse = false;
  bool is_link = false;      // a symbolic link or a junction
  bool other_names = false;  // a file with more than one name (hard links)
};

Result<Kind> KindOf(HANDLE h, std::string_view path) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof(tag))) {
    return Fail(LastWin32Error("query", path));
  }
  Kind k;
  k.is_directory = (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  k.is_reparse = (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  k.is_link = k.is_reparse && (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK ||
                               tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT);
  if (!k.is_directory && !k.is_link) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) return Fail(LastWin32Error("query", path));
    k.other_names = info.nNumberOfLinks > 1;
  }
  return k;
}

Result<internal::DescriptorState> ReadState(HANDLE h, std::string_view path) {
  if (g_seam != nullptr && g_seam->read_sddl) {
    auto sddl = Utf8ToUtf16(g_seam->read_sddl(path));
    if (!sddl) return Fail(sddl.error());
    auto sd = FromSddl(*sddl);
    if (!sd) return Fail(sd.error());
    return Classify(sd->get());
  }
  PSECURITY_DESCRIPTOR sd = nullptr;
  const DWORD rc =
      GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                      nullptr, nullptr, nullptr, nullptr, &sd);
  if (rc != ERROR_SUCCESS) return Fail(Win32Error("read descriptor", path, rc));
  LocalPtr owned(sd);
  return Classify(sd);
}

// Sets owner (when `set_owner`) and DACL of the open object from `sd`; the
// DACL protected (the folder) or inheriting (what lies in it).
Status Apply(HANDLE h, std::string_view path, PSECURITY_DESCRIPTOR sd, bool set_owner,
             bool protect) {
  const SECURITY_INFORMATION info =
      (set_owner ? OWNER_SECURITY_INFORMATION : 0) | DACL_SECURITY_INFORMATION |
      (protect ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
  if (g_seam != nullptr && g_seam->on_apply) {
    auto sddl =
        ToSddl(sd, (set_owner ? OWNER_SECURITY_INFORMATION : 0) | DACL_SECURITY_INFORMATION);
    if (!sddl) return Fail(sddl.error());
    if (!g_seam->on_apply(path, *sddl))
      return Fail(Msg(path, "set descriptor", ERROR_ACCESS_DENIED));
    return {};
  }
  PSID owner = nullptr;
  PACL dacl = nullptr;
  BOOL present = FALSE, defaulted = FALSE;
  if (!GetSecurityDescriptorOwner(sd, &owner, &defaulted) ||
      !GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted)) {
    return Fail(LastWin32Error("set descriptor", path));
  }
  // Setting a DACL on a folder also carries its inheritable ACEs down to
  // what lies below (SetSecurityInfo propagates them), which replaces the
  // inherited ACEs there; owners below stay, which is what the walk is for.
  const DWORD rc =
      SetSecurityInfo(h, SE_FILE_OBJECT, info, set_owner ? owner : nullptr, nullptr, dacl, nullptr);
  if (rc != ERROR_SUCCESS) return Fail(Msg(path, "set descriptor", rc));
  return {};
}

// Removes the link itself through a handle to it (never its target).
Status RemoveLink(std::string_view path) {
  if (g_seam != nullptr && g_seam->on_remove) {
    if (!g_seam->on_remove(path)) return Fail(Msg(path, "remove", ERROR_ACCESS_DENIED));
    return {};
  }
  auto h = OpenObject(path, DELETE, false);
  if (!h) return Fail(h.error());
  FILE_DISPOSITION_INFO dispose{};
  dispose.DeleteFile = TRUE;
  if (!SetFileInformationByHandle(h->get(), FileDispositionInfo, &dispose, sizeof(dispose))) {
    return Fail(Msg(path, "remove", GetLastError()));
  }
  return {};
}

// Enables, for the check, the privileges that let SYSTEM open what shuts it
// out (backup: read; restore: write the descriptor) and take ownership, and
// restores the token as it was afterwards: a child started later (overseer)
// gets a copy of this token and must not inherit them enabled.
class ScopedPrivileges {
 public:
  ScopedPrivileges() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
      return;
    }
    token_.reset(token);
    struct {
      DWORD count;
      LUID_AND_ATTRIBUTES privileges[3];
    } wanted{};
    const wchar_t* names[] = {SE_TAKE_OWNERSHIP_NAME, SE_RESTORE_NAME, SE_BACKUP_NAME};
    for (const wchar_t* name : names) {
      LUID luid{};
      if (!LookupPrivilegeValueW(nullptr, name, &luid)) continue;
      wanted.privileges[wanted.count++] = {luid, SE_PRIVILEGE_ENABLED};
    }
    DWORD size = sizeof(previous_);
    // Succeeds with ERROR_NOT_ALL_ASSIGNED when the token lacks some (a run
    // from a console): the walk then does what the caller may.
    saved_ = AdjustTokenPrivileges(token_.get(), FALSE,
                                   reinterpret_cast<PTOKEN_PRIVILEGES>(&wanted), sizeof(previous_),
                                   reinterpret_cast<PTOKEN_PRIVILEGES>(&previous_), &size) != FALSE;
  }
  ~ScopedPrivileges() {
    if (saved_) {
      AdjustTokenPrivileges(token_.get(), FALSE, reinterpret_cast<PTOKEN_PRIVILEGES>(&previous_), 0,
                            nullptr, nullptr);
    }
  }
  ScopedPrivileges(const ScopedPrivileges&) = delete;
  ScopedPrivileges& operator=(const ScopedPrivileges&) = delete;

 private:
  UniqueHandle token_;
  struct {
    DWORD count;
    LUID_AND_ATTRIBUTES privileges[3];
  } previous_{};
  bool saved_ = false;
};

class Walker {
 public:
  Walker(FolderCheck& out, PSECURITY_DESCRIPTOR folder_sd, const internal::WalkBounds& bounds)
      : out_(out), folder_sd_(folder_sd), bounds_(bounds), deadline_(Clock::now() + bounds.time) {}

  Status Prepare() {
    for (bool dir : {false, true}) {
      for (bool owner : {false, true}) {
        auto built = Inherited(folder_sd_, dir, owner);
        if (!built) return Fail(built.error());
        inherited_[dir][owner] = std::move(*built);
      }
    }
    return {};
  }

  void Walk(const std::string& dir, int depth) {
    auto pattern = win::Win32Path("list", JoinPath(dir, "*"));
    if (!pattern) {
      out_.failures.push_back(pattern.error().message());
      return;
    }
    std::vector<std::string> names;
    bool truncated = false;
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileExW(pattern->c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
      out_.failures.push_back(Msg(dir, "list", GetLastError()));
      return;
    }
    do {
      const std::wstring_view name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      if (out_.entries + names.size() >= bounds_.max_entries) {
        truncated = true;  // the names listed are still seen to
        break;
      }
      names.push_back(Utf16ToUtf8(name));
    } while (FindNextFileW(find, &data));
    FindClose(find);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      if (stopped_ || out_.entries >= bounds_.max_entries || Clock::now() > deadline_) {
        stopped_ = true;
        return;
      }
      ++out_.entries;
      Entry(JoinPath(dir, name), depth);
    }
    if (truncated) stopped_ = true;
  }

  bool stopped() const { return stopped_; }

 private:
  void Entry(const std::string& path, int depth) {
    auto h = OpenObject(path, kInspectAndChange);
    if (!h) {
      if (!h.error().Is(ErrorKind::kNotFound)) out_.failures.push_back(h.error().message());
      return;  // gone meanwhile (osquery's database compacts while we look)
    }
    auto kind = KindOf(h->get(), path);
    auto state =
        kind ? ReadState(h->get(), path) : Result<internal::DescriptorState>(Fail(kind.error()));
    if (!state) {
      out_.failures.push_back(state.error().message());
      return;
    }
    const Repair repair = DecideRepair(
        {kind->is_link, state->trusted_owner, state->others_can_write, kind->other_names});
    Status done;
    if (repair == Repair::kRemoveLink || repair == Repair::kRemoveName) {
      h->reset();
      done = RemoveLink(path);
    } else if (repair != Repair::kNone) {
      const bool owner = repair == Repair::kTakeOwnership;
      done = Apply(h->get(), path, inherited_[kind->is_directory][owner].get(), owner, false);
    }
    if (!done) {
      out_.failures.push_back(done.error().message());
      return;
    }
    if (repair != Repair::kNone) out_.changes.push_back({repair, path, state->owner});
    // Secured before it is listed; a reparse point of any kind is not entered.
    if (!kind->is_directory || kind->is_reparse) return;
    if (depth >= bounds_.max_depth) {
      out_.failures.push_back(path +
                              StrFormat(": deeper than %d folders; not walked", bounds_.max_depth));
      return;
    }
    Walk(path, depth + 1);
  }

  FolderCheck& out_;
  PSECURITY_DESCRIPTOR folder_sd_;
  BuiltDescriptor inherited_[2][2];  // [is_directory][with_owner]
  internal::WalkBounds bounds_;
  Clock::time_point deadline_;
  bool stopped_ = false;
};

// The folder as the record names it: volume and file index. NTFS's index
// is the file reference, whose upper 16 bits are a sequence number that
// changes when the record is reused, so a folder made anew under the same
// name does not get the old one's. (The creation time would add nothing and
// is not stable under Wine, which derives it from the host's times.)
Result<std::string> Identity(HANDLE h, std::string_view path) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return Fail(LastWin32Error("query", path));
  return StrFormat("volume %08lx index %08lx%08lx",
                   static_cast<unsigned long>(info.dwVolumeSerialNumber),
                   static_cast<unsigned long>(info.nFileIndexHigh),
                   static_cast<unsigned long>(info.nFileIndexLow));
}

// The record counts only as a plain file of SYSTEM or Administrators that
// no one else may change, holding exactly this folder's record text.
bool RecordHolds(std::string_view folder, const std::string& identity) {
  const std::string path = JoinPath(folder, kFolderRecordName);
  auto h = OpenObject(path, READ_CONTROL | FILE_READ_DATA | FILE_READ_ATTRIBUTES, false);
  if (!h) return false;
  auto kind = KindOf(h->get(), path);
  auto state = ReadState(h->get(), path);
  LARGE_INTEGER size{};
  if (!kind || kind->is_directory || kind->is_reparse || !state || !state->trusted_owner ||
      state->others_can_write || !GetFileSizeEx(h->get(), &size) ||
      size.QuadPart > static_cast<LONGLONG>(internal::kMaxFolderRecordBytes)) {
    return false;
  }
  char buf[internal::kMaxFolderRecordBytes + 1];
  DWORD n = 0;
  if (!ReadFile(h->get(), buf, sizeof(buf), &n, nullptr)) return false;
  return std::string_view(buf, n) == internal::FolderRecordText(identity);
}

Status WriteRecord(std::string_view folder, const std::string& identity) {
  const std::string path = JoinPath(folder, kFolderRecordName);
  const std::string temp = path + ".new";
  auto wide_temp = win::Win32Path("create", temp);
  auto wide_path = win::Win32Path("create", path);
  if (!wide_temp) return Fail(wide_temp.error());
  if (!wide_path) return Fail(wide_path.error());
  DeleteFileW(wide_temp->c_str());
  // Made new by the service, it takes the folder's inherited DACL.
  HANDLE h = CreateFileW(wide_temp->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(LastWin32Error("create", temp));
  const std::string text = internal::FolderRecordText(identity);
  DWORD written = 0;
  const bool ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                  written == text.size();
  const DWORD code = GetLastError();
  CloseHandle(h);
  if (!ok) return Fail(Win32Error("write", temp, code));
  if (!MoveFileExW(wide_temp->c_str(), wide_path->c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return Fail(LastWin32Error("rename", path));
  }
  return {};
}

// Makes the missing folder with the protected DACL. The owner is left to the
// system (SYSTEM for the service, Administrators for an administrator):
// asking for SYSTEM by name fails for anyone else.
Status MakeFolder(std::string_view folder, PSECURITY_DESCRIPTOR folder_sd) {
  auto wide = win::Win32Path("create", folder);
  if (!wide) return Fail(wide.error());
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  SECURITY_DESCRIPTOR sd;
  if (!GetSecurityDescriptorDacl(folder_sd, &present, &dacl, &defaulted) ||
      !InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&sd, TRUE, dacl, FALSE) ||
      !SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED | SE_DACL_AUTO_INHERITED,
                                    SE_DACL_PROTECTED | SE_DACL_AUTO_INHERITED)) {
    return Fail(LastWin32Error("create", folder));
  }
  SECURITY_ATTRIBUTES sa{sizeof(sa), &sd, FALSE};
  if (!CreateDirectoryW(wide->c_str(), &sa) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return Fail(LastWin32Error("create", folder));
  }
  return {};
}

}  // namespace

Result<FolderCheck> internal::SecureFolderWithin(std::string_view folder_text,
                                                 const internal::WalkBounds& bounds) {
  const std::string folder(folder_text);
  auto folder_sd = FromSddl(kDataFolderSddl);
  if (!folder_sd) return Fail(folder_sd.error());
  FolderCheck check;
  // From the first open on: a folder that a user made may shut SYSTEM out.
  ScopedPrivileges privileges;

  auto wide = win::Win32Path("open", folder);
  if (!wide) return Fail(wide.error());
  const DWORD attributes = GetFileAttributesW(wide->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
      return Fail(Win32Error("open", folder, code));
    }
    if (auto made = MakeFolder(folder, folder_sd->get()); !made) return Fail(made.error());
    check.folder_created = true;
  } else if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // A link in the folder's place: a user's goes, an administrator's is
    // not followed.
    auto h = OpenObject(folder, READ_CONTROL | FILE_READ_ATTRIBUTES, false);
    if (!h) return Fail(h.error());
    auto state = ReadState(h->get(), folder);
    if (!state) return Fail(state.error());
    h->reset();
    if (state->trusted_owner) return Fail(folder + " is a link; links are not followed");
    if (auto removed = RemoveLink(folder); !removed) return Fail(removed.error());
    check.changes.push_back({Repair::kRemoveLink, folder, state->owner});
    if (auto made = MakeFolder(folder, folder_sd->get()); !made) return Fail(made.error());
    check.folder_created = true;
  }

  auto h = OpenObject(folder, kInspectAndChange);
  if (!h) return Fail(h.error());
  auto kind = KindOf(h->get(), folder);
  if (!kind) return Fail(kind.error());
  if (!kind->is_directory) return Fail(folder + " is not a folder");
  if (kind->is_reparse) return Fail(folder + " is a link; links are not followed");
  auto state = ReadState(h->get(), folder);
  if (!state) return Fail(state.error());
  auto identity = Identity(h->get(), folder);
  if (!identity) return Fail(identity.error());
  const bool safe = state->trusted_owner && !state->others_can_write;
  if (safe && RecordHolds(folder, *identity)) return check;

  if (!safe) {
    if (auto applied = Apply(h->get(), folder, folder_sd->get(), !state->trusted_owner, true);
        !applied) {
      return Fail(applied.error());
    }
    if (!check.folder_created) {
      check.changes.push_back({state->trusted_owner ? Repair::kResetAccess : Repair::kTakeOwnership,
                               folder, state->owner});
    }
  }
  check.walked = true;
  Walker walker(check, folder_sd->get(), bounds);
  if (auto ready = walker.Prepare(); !ready) return Fail(ready.error());
  walker.Walk(folder, 1);
  if (walker.stopped()) {
    check.failures.push_back(StrFormat(
        "the walk stopped at its bound (%llu entries or %lld ms); the rest was not looked at",
        static_cast<unsigned long long>(bounds.max_entries),
        static_cast<long long>(bounds.time.count())));
  }
  if (check.failures.empty()) {
    if (auto written = WriteRecord(folder, *identity); !written) {
      check.failures.push_back(written.error().message());
    }
  }
  return check;
}

namespace internal {

Result<DescriptorState> ClassifyDescriptorSddl(std::string_view sddl) {
  auto wide = Utf8ToUtf16(sddl);
  if (!wide) return Fail(wide.error());
  auto sd = FromSddl(*wide);
  if (!sd) return Fail(sd.error());
  return Classify(sd->get());
}

Result<std::string> FolderDescriptorSddl() {
  auto sd = FromSddl(kDataFolderSddl);
  if (!sd) return Fail(sd.error());
  return ToSddl(sd->get(), OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                               DACL_SECURITY_INFORMATION);
}

Result<std::string> InheritedDescriptorSddl(bool is_directory) {
  auto sd = FromSddl(kDataFolderSddl);
  if (!sd) return Fail(sd.error());
  auto built = Inherited(sd->get(), is_directory, true);
  if (!built) return Fail(built.error());
  return ToSddl(built->get(), OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION);
}

void SetSecuritySeamForTest(const SecuritySeam* seam) { g_seam = seam; }

}  // namespace internal

}  // namespace glent::platform
