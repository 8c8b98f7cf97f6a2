// The data folder's check on the Linux host: owner and mode of the mapped
// folder stand for its security descriptor. The service's user (or root)
// is the trusted owner; the folder is 0755; entries owned by anyone else are
// given to the service's user and lose group and other write (and set-id
// bits), and their links are removed. Links are never followed: entries are
// looked at with AT_SYMLINK_NOFOLLOW, folders opened with O_NOFOLLOW and
// walked through their descriptors, files changed with fchownat and
// fchmodat on the name inside a folder that is already secured (so its
// entries cannot be swapped meanwhile).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/errno_posix.h"
#include "platform/host_path.h"
#include "platform/path.h"
#include "platform/security.h"
#include "platform/security_internal.h"

namespace glent::platform {

namespace {

using Clock = std::chrono::steady_clock;

// The folder's own mode: the stand-in of SYSTEM and Administrators full
// control, Users read and execute.
constexpr mode_t kFolderMode = 0755;
// What no entry may keep: write for group and others, and set-id bits on
// something a user planted.
constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;
constexpr mode_t kSetId = S_ISUID | S_ISGID;

std::string OwnerText(uid_t uid) { return StrFormat("uid %u", static_cast<unsigned>(uid)); }

std::string ErrnoMessage(std::string_view path, std::string_view op, int code) {
  return std::string(path) + ": " + std::string(op) + ": " + ErrnoText(code);
}

class Walker {
 public:
  Walker(FolderCheck& out, const internal::WalkBounds& bounds)
      : out_(out),
        self_(geteuid()),
        group_(getegid()),
        bounds_(bounds),
        deadline_(Clock::now() + bounds.time) {}

  bool Trusted(uid_t uid) const { return uid == self_ || uid == 0; }

  EntryState State(const struct stat& st) const {
    EntryState s;
    s.is_link = S_ISLNK(st.st_mode);
    s.trusted_owner = Trusted(st.st_uid);
    // A symlink's own mode means nothing on Linux.
    s.others_can_write = !s.is_link && (st.st_mode & kOthersWrite) != 0;
    s.other_names = !S_ISDIR(st.st_mode) && !s.is_link && st.st_nlink > 1;
    return s;
  }

  static mode_t RepairedMode(const struct stat& st, Repair repair) {
    mode_t mode = st.st_mode & 07777 & ~kOthersWrite;
    if (repair == Repair::kTakeOwnership) mode &= ~kSetId;
    return mode;
  }

  // Secures the open folder `fd` itself (the data folder or one below it).
  bool RepairFolder(int fd, const struct stat& st, Repair repair, const std::string& path) {
    if (repair == Repair::kTakeOwnership && fchown(fd, self_, group_) != 0) {
      out_.failures.push_back(ErrnoMessage(path, "chown", errno));
      return false;
    }
    if (fchmod(fd, RepairedMode(st, repair)) != 0) {
      out_.failures.push_back(ErrnoMessage(path, "chmod", errno));
      return false;
    }
    return true;
  }

  void Walk(int dir_fd, const std::string& dir_path, int depth) {
    std::vector<std::string> names;
    bool truncated = false;
    const int list_fd = dup(dir_fd);
    DIR* dir = list_fd >= 0 ? fdopendir(list_fd) : nullptr;
    if (dir == nullptr) {
      out_.failures.push_back(ErrnoMessage(dir_path, "list", errno));
      if (list_fd >= 0) close(list_fd);
      return;
    }
    while (const dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      if (out_.entries + names.size() >= bounds_.max_entries) {
        truncated = true;  // the names listed are still seen to
        break;
      }
      names.push_back(name);
    }
    closedir(dir);
    // In name order, so that the Event Log lists a tree the same way each time.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      if (stopped_ || out_.entries >= bounds_.max_entries || Clock::now() > deadline_) {
        stopped_ = true;
        return;
      }
      ++out_.entries;
      Entry(dir_fd, name, JoinPath(dir_path, name), depth);
    }
    if (truncated) stopped_ = true;
  }

  void Entry(int dir_fd, const std::string& name, const std::string& path, int depth) {
    struct stat st {};
    if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) out_.failures.push_back(ErrnoMessage(path, "stat", errno));
      return;  // gone meanwhile (osquery's database compacts while we look)
    }
    const Repair repair = DecideRepair(State(st));
    const FolderChange change{repair, path, OwnerText(st.st_uid)};
    if (S_ISDIR(st.st_mode)) {
      const int fd = openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      struct stat opened {};
      if (fd < 0 || fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev ||
          opened.st_ino != st.st_ino) {
        out_.failures.push_back(fd < 0 ? ErrnoMessage(path, "open", errno)
                                       : path + ": changed while it was looked at");
        if (fd >= 0) close(fd);
        return;
      }
      // Secured before it is listed, so that nothing can be added or swapped
      // in it behind the walk.
      if (repair == Repair::kNone || RepairFolder(fd, st, repair, path)) {
        if (repair != Repair::kNone) out_.changes.push_back(change);
        if (depth >= bounds_.max_depth) {
          out_.failures.push_back(
              path + StrFormat(": deeper than %d folders; not walked", bounds_.max_depth));
        } else {
          Walk(fd, path, depth + 1);
        }
      }
      close(fd);
      return;
    }
    switch (repair) {
      case Repair::kNone:
        return;
      case Repair::kRemoveLink:
      case Repair::kRemoveName:
        if (unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) {
          out_.failures.push_back(ErrnoMessage(path, "remove", errno));
          return;
        }
        break;
      case Repair::kTakeOwnership:
      case Repair::kResetAccess:
        if (repair == Repair::kTakeOwnership &&
            fchownat(dir_fd, name.c_str(), self_, group_, AT_SYMLINK_NOFOLLOW) != 0) {
          out_.failures.push_back(ErrnoMessage(path, "chown", errno));
          return;
        }
        // A link left here is an administrator's, with no mode of its own.
        if (!S_ISLNK(st.st_mode) &&
            fchmodat(dir_fd, name.c_str(), RepairedMode(st, repair), 0) != 0) {
          out_.failures.push_back(ErrnoMessage(path, "chmod", errno));
          return;
        }
        break;
    }
    out_.changes.push_back(change);
  }

  bool stopped() const { return stopped_; }

 private:
  FolderCheck& out_;
  uid_t self_;
  gid_t group_;
  internal::WalkBounds bounds_;
  Clock::time_point deadline_;
  bool stopped_ = false;
};

// The folder as the record names it: device, inode and birth time, so that
// a folder made anew under the same name (which may get the same inode
// number) is not taken for the one that was walked.
std::string Identity(int fd, const struct stat& st) {
  long long born_s = 0;
  unsigned born_ns = 0;
  struct statx sx {};
  if (statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME) != 0) {
    born_s = static_cast<long long>(sx.stx_btime.tv_sec);
    born_ns = sx.stx_btime.tv_nsec;
  }
  return StrFormat("dev %llu ino %llu born %lld.%09u", static_cast<unsigned long long>(st.st_dev),
                   static_cast<unsigned long long>(st.st_ino), born_s, born_ns);
}

// The record counts only as a plain file of a trusted owner that no one
// else may write, holding exactly this folder's record text.
bool RecordHolds(int dir_fd, const Walker& walker, const std::string& identity) {
  const int fd = openat(dir_fd, std::string(kFolderRecordName).c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool holds = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && walker.Trusted(st.st_uid) &&
               (st.st_mode & kOthersWrite) == 0 &&
               st.st_size <= static_cast<off_t>(internal::kMaxFolderRecordBytes);
  if (holds) {
    char buf[internal::kMaxFolderRecordBytes + 1];
    const ssize_t n = read(fd, buf, sizeof(buf));
    holds = n > 0 &&
            std::string_view(buf, static_cast<size_t>(n)) == internal::FolderRecordText(identity);
  }
  close(fd);
  return holds;
}

Status WriteRecord(int dir_fd, const std::string& folder, const std::string& identity) {
  const std::string name(kFolderRecordName);
  const std::string temp = name + ".new";
  (void)unlinkat(dir_fd, temp.c_str(), 0);
  const int fd =
      openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(ErrnoMessage(JoinPath(folder, temp), "create", errno));
  const std::string text = internal::FolderRecordText(identity);
  const bool written = fchmod(fd, 0644) == 0 &&
                       write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int write_errno = errno;
  close(fd);
  if (!written) return Fail(ErrnoMessage(JoinPath(folder, temp), "write", write_errno));
  if (renameat(dir_fd, temp.c_str(), dir_fd, name.c_str()) != 0) {
    return Fail(ErrnoMessage(JoinPath(folder, name), "rename", errno));
  }
  return {};
}

// Makes the folder with its mode (and any missing parents).
Status MakeFolder(const std::string& host, std::string_view folder) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(host).parent_path(), ec);
  if (mkdir(host.c_str(), kFolderMode) != 0 && errno != EEXIST) {
    return Fail(ErrnoMessage(folder, "create", errno));
  }
  return {};
}

}  // namespace

Result<FolderCheck> internal::SecureFolderWithin(std::string_view folder,
                                                 const internal::WalkBounds& bounds) {
  auto mapped = HostPath(folder);
  if (!mapped) return FailWrapped(std::string(folder), mapped.error());
  std::string host = *mapped;
  while (host.size() > 1 && host.back() == '/') host.pop_back();

  FolderCheck check;
  Walker walker(check, bounds);
  struct stat st {};
  if (lstat(host.c_str(), &st) != 0) {
    if (errno != ENOENT) return Fail(ErrnoMessage(folder, "stat", errno));
    if (auto made = MakeFolder(host, folder); !made) return Fail(made.error());
    check.folder_created = true;
  } else if (S_ISLNK(st.st_mode)) {
    if (walker.Trusted(st.st_uid)) {
      return Fail(std::string(folder) + " is a link; links are not followed");
    }
    if (unlink(host.c_str()) != 0) return Fail(ErrnoMessage(folder, "remove", errno));
    check.changes.push_back({Repair::kRemoveLink, std::string(folder), OwnerText(st.st_uid)});
    if (auto made = MakeFolder(host, folder); !made) return Fail(made.error());
    check.folder_created = true;
  }

  const int fd = open(host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Fail(ErrnoMessage(folder, "open", errno));
  if (fstat(fd, &st) != 0) {
    const int code = errno;
    close(fd);
    return Fail(ErrnoMessage(folder, "stat", code));
  }
  // A folder made here is 0755 whatever the umask.
  if (check.folder_created && fchmod(fd, kFolderMode) == 0) st.st_mode = S_IFDIR | kFolderMode;
  const EntryState state = walker.State(st);
  const bool safe = state.trusted_owner && !state.others_can_write;
  const std::string identity = Identity(fd, st);
  if (safe && RecordHolds(fd, walker, identity)) {
    close(fd);
    return check;
  }
  if (!safe) {
    const Repair repair = state.trusted_owner ? Repair::kResetAccess : Repair::kTakeOwnership;
    if ((repair == Repair::kTakeOwnership && fchown(fd, geteuid(), getegid()) != 0) ||
        fchmod(fd, kFolderMode) != 0) {
      const int code = errno;
      close(fd);
      return Fail(ErrnoMessage(folder, "secure", code));
    }
    if (!check.folder_created) {
      check.changes.push_back({repair, std::string(folder), OwnerText(st.st_uid)});
    }
  }
  check.walked = true;
  walker.Walk(fd, std::string(folder), 1);
  if (walker.stopped()) {
    check.failures.push_back(StrFormat(
        "the walk stopped at its bound (%llu entries or %lld ms); the rest was not looked at",
        static_cast<unsigned long long>(bounds.max_entries),
        static_cast<long long>(bounds.time.count())));
  }
  if (check.failures.empty()) {
    if (auto written = WriteRecord(fd, std::string(folder), identity); !written) {
      check.failures.push_back(written.error().message());
    }
  }
  close(fd);
  return check;
}

}  // namespace glent::platform
