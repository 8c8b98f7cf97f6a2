#include "internal/helpers/filesystem.h"

#include <chrono>
#include <utility>

#include "internal/helpers/filesystem_internal.h"

namespace glent::helpers {

BoundedRead BoundedReadFile(std::string_view path, std::int64_t limit) {
  Result<platform::File> file = platform::File::OpenForReading(path);
  if (!file) return {{}, std::move(file.error())};
  return ReadAndClose(*file, limit);
}

Status Touch(std::string_view path) {
  if (Status created = platform::CreateFileIfMissing(path); !created) return created;
  const platform::FileTime now = std::chrono::system_clock::now();
  return platform::SetFileTimes(path, now, now);
}

Result<platform::FileTime> lastModifiedTime(std::string_view path) {
  Result<platform::FileInfo> info = platform::Stat(path);
  if (!info) return Fail(std::move(info.error()));
  return info->modified;
}

Result<bool> HasBeenModifiedInDuration(std::string_view path,
                                       std::chrono::system_clock::duration duration) {
  return hasBeenModifiedInDurationAt(path, duration, std::chrono::system_clock::now());
}

Result<bool> hasBeenModifiedInDurationAt(std::string_view path,
                                         std::chrono::system_clock::duration duration,
                                         platform::FileTime now) {
  Result<platform::FileTime> modified = lastModifiedTime(path);
  if (!modified) {
    if (modified.error().Is(ErrorKind::kNotFound)) return false;
    return Fail(std::move(modified.error()));
  }
  // A time in the future is within any window: a clock set back, or a
  // marker dated ahead (up to FileTime::max() for one past the clock's
  // span), must not lift the limit. Otherwise the age is compared without
  // forming it, since "now" minus FileTime::min() does not fit the clock.
  if (*modified >= now) return true;
  if (duration < platform::FileTime::duration::zero()) return false;
  // A window reaching back past the clock's start holds every time.
  if (now < platform::FileTime::min() + duration) return true;
  return *modified >= now - duration;
}

}  // namespace glent::helpers
