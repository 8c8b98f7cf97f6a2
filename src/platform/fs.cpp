// File operations that are the same on every backend, built on fs.h and
// the primitives of fs_internal.h.
#include "platform/fs.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/fs_internal.h"
#include "platform/path.h"

namespace glent::platform {

// Both backends keep -1 for "no file" (an fd, or INVALID_HANDLE_VALUE's
// value), so moving and closing are the same on each.
File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (is_open()) (void)Close();
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

File::~File() {
  if (is_open()) (void)Close();
}

namespace internal {

Status CheckTempPrefix(std::string_view pattern_prefix) {
  if (pattern_prefix.find_first_of("\\/") != std::string_view::npos ||
      pattern_prefix.find('\0') != std::string_view::npos) {
    return Fail(StrFormat("mkdirtemp %.*s: pattern contains a path separator",
                          static_cast<int>(pattern_prefix.size()), pattern_prefix.data()),
                ErrorKind::kInvalidArgument);
  }
  return {};
}

FileTime FileTimeFromUnix(std::int64_t seconds, std::int64_t nanoseconds) {
  using std::chrono::duration_cast;
  using Seconds = std::chrono::duration<std::int64_t>;
  // Whole seconds the clock can hold, one short of each end so that the
  // sub-second part cannot push past it.
  constexpr std::int64_t kMost = duration_cast<Seconds>(FileTime::duration::max()).count() - 1;
  constexpr std::int64_t kLeast = duration_cast<Seconds>(FileTime::duration::min()).count() + 1;
  seconds += nanoseconds / 1'000'000'000;
  nanoseconds %= 1'000'000'000;
  if (seconds > kMost) return FileTime::max();
  if (seconds < kLeast) return FileTime::min();
  return FileTime(duration_cast<FileTime::duration>(Seconds(seconds)) +
                  duration_cast<FileTime::duration>(std::chrono::nanoseconds(nanoseconds)));
}

FileTime FileTimeFromTicksSince1601(std::uint64_t ticks) {
  constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;
  // At most about 1.8e12 seconds: the subtraction cannot overflow.
  const auto seconds = static_cast<std::int64_t>(ticks / 10'000'000);
  const auto remainder = static_cast<std::int64_t>(ticks % 10'000'000);
  return FileTimeFromUnix(seconds - kSecondsFrom1601To1970, remainder * 100);
}

Status RemovalFailures::Result() const {
  if (!first_) return {};
  if (count_ == 1) return Fail(*first_);
  return Fail(
      StrFormat("%s; %llu more %s stayed", first_->message().c_str(),
                static_cast<unsigned long long>(count_ - 1), count_ == 2 ? "entry" : "entries"),
      first_->kind());
}

}  // namespace internal

Status MakeDirectories(std::string_view path) {
  const std::string clean = CleanPath(path);
  if (auto info = Stat(clean); info && info->is_directory) return {};
  // Parents first. A root, "." or "C:" is its own parent and ends the walk.
  const std::string parent = DirName(clean);
  if (parent.size() < clean.size()) {
    if (auto made = MakeDirectories(parent); !made) return made;
  }
  // The caller's own text, so that the error names the path it passed.
  auto made = internal::MakeDirectory(path);
  if (!made) {
    // Someone else may have made it meanwhile; only a folder will do.
    if (auto info = Stat(clean); info && info->is_directory) return {};
    return made;
  }
  return {};
}

}  // namespace glent::platform
