// The file layer's contract: the same tests run against the Win32 backend
// (under Windows or Wine) and the host backend (drive C: mapped onto a
// private folder), on Windows path texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/fs_internal.h"
#include "platform/path.h"
#include "platform/tests/test_root.h"
#ifdef _WIN32
#include <windows.h>

#include "platform/utf16_win.h"
#else
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host_path.h"
#endif

namespace glent::platform {
namespace {

using testing::ScopedEnv;

// The system's own texts for a missing file and a missing folder on the way
// ("The system cannot find the file specified." on Windows; Wine words them
// differently).
#ifdef _WIN32
const std::string kFileNotFoundText = win::Win32ErrorText(2);  // ERROR_FILE_NOT_FOUND
const std::string kPathNotFoundText = win::Win32ErrorText(3);  // ERROR_PATH_NOT_FOUND
#else
// On the host a missing leaf and a missing folder on the way give the same text, so the cases
// below differ there only in the path they name; on Windows they get the two separate system
// texts.
const std::string kFileNotFoundText = "no such file or directory";
const std::string kPathNotFoundText = "no such file or directory";
#endif

// Reads a whole file through File, `chunk` bytes per request.
Result<std::string> ReadInChunks(std::string_view path, std::size_t chunk) {
  // Reads until Read reports 0 bytes, which is taken as the end of the file; every error,
  // including one from opening, is returned as it is.
  auto file = File::OpenForReading(path);
  if (!file) return Fail(file.error());
  std::string out;
  std::vector<std::byte> buffer(chunk);
  for (;;) {
    auto n = file->Read(buffer);
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    // Only the *n bytes that Read reported are appended, not the whole buffer, so a short final
    // read adds no leftover bytes from the read before it.
    out.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
  // The result of Close is checked, so a failure at close fails the whole read and a test cannot
  // pass with a file left in a bad state.
  if (auto closed = file->Close(); !closed) return Fail(closed.error());
  return out;
}

// Builds a UTC time from a civil date through sys_days; Utc(2020, 1, 2, 3, 4, 5) is midnight of
// 2020-01-02 plus 3 h 4 min 5 s.
FileTime Utc(int year, int month, int day, int h, int m, int s) {
  using namespace std::chrono;
  return sys_days(std::chrono::year(year) / month / day) + hours(h) + minutes(m) + seconds(s);
}

class FsContractTest : public testing::TestRootFixture {};

TEST_F(FsContractTest, StatOfFileFolderAndMissingPaths) {
  ASSERT_TRUE(WriteFile(At("five.txt"), "12345"));
  ASSERT_TRUE(MakeDirectories(At("folder")));

  auto file = Stat(At("five.txt"));
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_FALSE(file->is_directory);
  EXPECT_EQ(file->size, 5);
  // The clock and the file system agree to within a generous margin.
  const auto age = std::chrono::system_clock::now() - file->modified;
  // abs allows the file's time to be either behind or ahead of this clock by up to five minutes.
  EXPECT_LT(std::chrono::abs(age), std::chrono::minutes(5));

  auto folder = Stat(At("folder"));
  ASSERT_TRUE(folder) << folder.error().message();
  EXPECT_TRUE(folder->is_directory);

  struct Missing {
    std::string path;
    std::string text;
  };
  // The first case misses only the leaf; the other two miss a folder on the way, which on Windows
  // gives the path-not-found text instead of file-not-found.
  const Missing cases[] = {
      {At("missing.txt"), kFileNotFoundText},
      {At("missing\\x.txt"), kPathNotFoundText},
      {At("folder\\missing\\x.txt"), kPathNotFoundText},
  };
  for (const auto& c : cases) {
    auto missing = Stat(c.path);
    ASSERT_FALSE(missing) << c.path;
    EXPECT_EQ(missing.error().kind(), ErrorKind::kNotFound) << c.path;
    // Each message is "stat ", the path as given, ": " and the system's text, so the path is
    // echoed without being changed.
    EXPECT_EQ(missing.error().message(), "stat " + c.path + ": " + c.text);
  }
  // A file standing where a folder should be: the path cannot exist.
  auto under_file = Stat(At("five.txt\\x"));
  ASSERT_FALSE(under_file);
  // Only the kind is compared here, not the message text.
  EXPECT_EQ(under_file.error().kind(), ErrorKind::kNotFound) << under_file.error().message();
}

TEST_F(FsContractTest, ReadsWholeFileInChunksAndReportsClose) {
  std::string content;
  for (int i = 0; i < 10000; ++i) content.push_back(static_cast<char>('a' + i % 26));
  // A NUL in the middle means any handling that treats the data as a C string would stop at byte
  // 5000 and fail the comparison.
  content[5000] = '\0';  // bytes, not text
  const std::string path = At("data.bin");
  ASSERT_TRUE(WriteFile(path, content));

  // One byte per request, a chunk smaller than the file, one exactly its size, and one larger, so
  // the reads cover partial, exact and oversized final requests.
  for (const std::size_t chunk :
       {std::size_t{1}, std::size_t{4096}, std::size_t{10000}, std::size_t{65536}}) {
    auto read = ReadInChunks(path, chunk);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, content) << "chunk " << chunk;
  }

  auto file = File::OpenForReading(path);
  ASSERT_TRUE(file) << file.error().message();
  auto info = file->Stat();
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->size, 10000);
  EXPECT_FALSE(info->is_directory);

  // Moving a File leaves the source closed and hands the open file to the target, which is then
  // closed exactly once.
  File moved = std::move(*file);
  EXPECT_FALSE(file->is_open());
  ASSERT_TRUE(moved.is_open());
  ASSERT_TRUE(moved.Close());
  EXPECT_FALSE(moved.is_open());
  // Closing twice or reading after close is the caller's fault, reported.
  auto again = moved.Close();
  ASSERT_FALSE(again);
  // A second Close is an error whose message still names the path, followed by "file already
  // closed".
  EXPECT_EQ(again.error().message(), "close " + path + ": file already closed");
  std::array<std::byte, 4> buffer{};
  EXPECT_FALSE(moved.Read(buffer));
}

TEST_F(FsContractTest, OpenForReadingRefusesMissingFilesAndFolders) {
  auto missing = File::OpenForReading(At("nope.txt"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::kNotFound);
  EXPECT_EQ(missing.error().message(), "open " + At("nope.txt") + ": " + kFileNotFoundText);

  ASSERT_TRUE(MakeDirectories(At("dir")));
  auto folder = File::OpenForReading(At("dir"));
  ASSERT_FALSE(folder);
  // Only the start of the message is checked, since the text after the path comes from the system.
  EXPECT_EQ(folder.error().kind(), ErrorKind::kIsDirectory) << folder.error().message();
  EXPECT_TRUE(folder.error().message().starts_with("open " + At("dir") + ": "));
}

TEST_F(FsContractTest, EmptyFileReadsAsEndOfFile) {
  ASSERT_TRUE(WriteFile(At("empty"), ""));
  auto read = ReadInChunks(At("empty"), 16);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, "");
}

TEST_F(FsContractTest, WriteFileReplacesContent) {
  const std::string path = At("state");
  ASSERT_TRUE(WriteFile(path, "a much longer first content"));
  ASSERT_TRUE(WriteFile(path, "short"));
  auto read = ReadInChunks(path, 64);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, "short");

  auto no_folder = WriteFile(At("missing\\state"), "x");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().kind(), ErrorKind::kNotFound);
}

TEST_F(FsContractTest, ListDirectorySortsByBytes) {
  // Distinct even where names are compared without case.
  for (const char* name : {"a", "_x", "C", "B"}) ASSERT_TRUE(WriteFile(At(name), name));
  ASSERT_TRUE(MakeDirectories(At("dir\\inner")));

  auto entries = ListDirectory(root());
  ASSERT_TRUE(entries) << entries.error().message();
  std::vector<std::string> names;
  for (const auto& e : *entries) names.push_back(e.name + (e.is_directory ? "/" : ""));
  EXPECT_EQ(names, (std::vector<std::string>{"B", "C", "_x", "a", "dir/"}));

  auto empty = ListDirectory(At("dir\\inner"));
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_TRUE(empty->empty());

  auto missing = ListDirectory(At("missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::kNotFound) << missing.error().message();
  EXPECT_TRUE(missing.error().message().starts_with("open " + At("missing") + ": "));
}

TEST_F(FsContractTest, NonAsciiNamesRoundTrip) {
  const std::string name = "na\xc3\xafve-\xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb.txt";  // naïve-файл.txt
  ASSERT_TRUE(WriteFile(At(name), "x"));
  auto entries = ListDirectory(root());
  ASSERT_TRUE(entries) << entries.error().message();
  // Exactly one entry is expected, which relies on each test's root starting empty.
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].name, name);
  EXPECT_TRUE(Stat(At(name)));
}

TEST_F(FsContractTest, PathsThatCannotBeRepresentedAreRefused) {
  // The length of 3 keeps the NUL inside the string; a C-string constructor would stop at "a".
  const std::string with_nul = At(std::string("a\0b", 3));
  auto stat = Stat(with_nul);
  ASSERT_FALSE(stat);
  EXPECT_EQ(stat.error().kind(), ErrorKind::kInvalidArgument);
  auto write = WriteFile(with_nul, "x");
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().kind(), ErrorKind::kInvalidArgument);
  // Nothing was written under the cut-off name either.
  EXPECT_FALSE(Stat(At("a")));
}

TEST_F(FsContractTest, MakeDirectoriesCreatesParentsAndAcceptsExisting) {
  // A trailing backslash is accepted, and the call succeeds a second time on folders that already
  // exist.
  const std::string deep = At("a\\b\\c\\");
  ASSERT_TRUE(MakeDirectories(deep));
  ASSERT_TRUE(MakeDirectories(deep));  // existing is fine
  for (const char* p : {"a", "a\\b", "a\\b\\c"}) {
    auto info = Stat(At(p));
    ASSERT_TRUE(info) << p;
    EXPECT_TRUE(info->is_directory) << p;
  }
  ASSERT_TRUE(WriteFile(At("a\\file"), "x"));
  EXPECT_FALSE(MakeDirectories(At("a\\file")));
  // A file in the way fails both the path that names the file itself and any path beneath it.
  EXPECT_FALSE(MakeDirectories(At("a\\file\\sub")));
}

TEST_F(FsContractTest, MakeTempDirectoryMakesDistinctFolders) {
  std::set<std::string> made;
  for (int i = 0; i < 5; ++i) {
    auto dir = MakeTempDirectory("glent-unique-");
    ASSERT_TRUE(dir) << dir.error().message();
    EXPECT_TRUE(BaseName(*dir).starts_with("glent-unique-")) << *dir;
    EXPECT_GT(BaseName(*dir).size(), std::string_view("glent-unique-").size());
    auto info = Stat(*dir);
    EXPECT_TRUE(info && info->is_directory) << *dir;
    made.insert(*dir);
  }
  // Five calls with the same prefix gave five different paths, each a real folder whose name is
  // longer than the prefix.
  EXPECT_EQ(made.size(), 5u);
  for (const auto& dir : made) EXPECT_TRUE(RemoveAll(dir));

  // A prefix holding either separator is refused as an invalid argument.
  for (const char* bad : {"a\\b", "a/b"}) {
    auto refused = MakeTempDirectory(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().kind(), ErrorKind::kInvalidArgument);
  }
}

TEST_F(FsContractTest, RemoveAllRemovesTreesAndIgnoresMissingPaths) {
  ASSERT_TRUE(MakeDirectories(At("tree\\a\\b\\c")));
  ASSERT_TRUE(MakeDirectories(At("tree\\empty")));
  for (const char* f : {"tree\\top.txt", "tree\\a\\one", "tree\\a\\b\\c\\deep"}) {
    ASSERT_TRUE(WriteFile(At(f), f));
  }
  ASSERT_TRUE(WriteFile(At("keep.txt"), "keep"));

  auto removed = RemoveAll(At("tree"));
  ASSERT_TRUE(removed) << removed.error().message();
  auto gone = Stat(At("tree"));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind(), ErrorKind::kNotFound);
  EXPECT_TRUE(Stat(At("keep.txt")));

  EXPECT_TRUE(RemoveAll(At("keep.txt")));
  EXPECT_FALSE(Stat(At("keep.txt")));
  EXPECT_TRUE(RemoveAll(At("never-was")));
  // Removing a path that does not exist counts as success, whether only the leaf is missing or the
  // whole chain of folders.
  EXPECT_TRUE(RemoveAll(At("never\\was\\here")));
}

// Keeps one file from being removed while it lives: on Windows by holding
// it open without delete sharing, as a process still running does; on the
// host by making it immutable (root) or its folder read-only (others).
class UnremovableFile {
 public:
  // ok_ stays false if the path cannot be converted or opened; in that case the test that uses the
  // guard skips.
  explicit UnremovableFile(const std::string& path) {
#ifdef _WIN32
    auto wide = win::Utf8ToUtf16(path);
    if (wide) {
      handle_ = CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    ok_ = handle_ != INVALID_HANDLE_VALUE;
#else
    auto host = HostPath(path);
    if (!host) return;
    host_ = *host;
    // Root ignores folder permissions, so for root the file itself is made immutable; other users
    // lose write permission on its folder, which blocks removing any entry in it.
    if (::geteuid() == 0) {
      fd_ = ::open(host_.c_str(), O_RDONLY | O_CLOEXEC);
      int flags = 0;
      // The comma expression adds the immutable bit to the current flags and then sets them.
      // Short-circuiting means SETFLAGS runs only after the open and GETFLAGS have both succeeded.
      ok_ = fd_ >= 0 && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0 &&
            (flags |= FS_IMMUTABLE_FL, ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0);
    } else {
      // For a host path ".../tree/a/held" this gives ".../tree/a", the folder whose write
      // permission is removed.
      folder_ = host_.substr(0, host_.rfind('/'));
      ok_ = ::chmod(folder_.c_str(), 0555) == 0;
    }
#endif
  }
  // Undoes the hold so that the fixture, and a later RemoveAll, can delete the file again: it
  // clears the immutable bit before closing, or gives the folder back write permission.
  ~UnremovableFile() {
#ifdef _WIN32
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
#else
    if (fd_ >= 0) {
      int flags = 0;
      if (::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        (void)::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
      }
      ::close(fd_);
    }
    if (!folder_.empty()) (void)::chmod(folder_.c_str(), 0755);
#endif
  }
  // Copies are deleted because the destructor releases the handle, the descriptor or the folder
  // mode once.
  UnremovableFile(const UnremovableFile&) = delete;
  UnremovableFile& operator=(const UnremovableFile&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
#ifdef _WIN32
  HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
  std::string host_;
  std::string folder_;
  int fd_ = -1;
#endif
};

// An entry that cannot be removed does not stop the removal: everything
// else goes, the folders holding such an entry stay, and the error names
// the first entry that stayed and counts the others.
TEST_F(FsContractTest, RemoveAllGoesOnPastEntriesThatStay) {
  // Folders a and c each end up holding one held file, while b and its nested x and the file z.txt
  // can all be removed.
  for (const char* folder : {"tree\\a", "tree\\b\\deep", "tree\\c"}) {
    ASSERT_TRUE(MakeDirectories(At(folder)));
  }
  for (const char* f : {"tree\\a\\held", "tree\\b\\deep\\x", "tree\\c\\held", "tree\\z.txt"}) {
    ASSERT_TRUE(WriteFile(At(f), f));
  }
  {
    UnremovableFile first(At("tree\\a\\held"));
    UnremovableFile second(At("tree\\c\\held"));
    if (!first.ok() || !second.ok()) {
      // Skips when neither mechanism works here, for example on a file system without the
      // immutable flag.
      GTEST_SKIP() << "no way to keep a file from being removed here";
    }
    auto removed = RemoveAll(At("tree"));
    ASSERT_FALSE(removed) << "a held file was removed";
    const std::string& text = removed.error().message();
    EXPECT_TRUE(text.starts_with("remove " + At("tree\\a\\held") + ": ")) << text;
    // The error names tree\a\held, the first entry that stayed, and counts the remaining held file
    // as "1 more entry".
    EXPECT_TRUE(text.ends_with("; 1 more entry stayed")) << text;
    for (const char* gone : {"tree\\b", "tree\\z.txt"}) {
      auto info = Stat(At(gone));
      // tree\b and z.txt are gone even though the failure at tree\a\held came before them, which
      // shows the removal carries on past it.
      EXPECT_FALSE(info) << gone << " stayed after a failure before it";
    }
    for (const char* stayed : {"tree\\a\\held", "tree\\c\\held"}) {
      EXPECT_TRUE(Stat(At(stayed))) << stayed;
    }
  }
  // Once the guards are out of scope, the held files can be removed, so a second RemoveAll clears
  // the rest of the tree.
  auto removed = RemoveAll(At("tree"));
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_FALSE(Stat(At("tree")));
}

TEST_F(FsContractTest, PathsLongerThanMaxPath) {
  // Browser profiles nest deep; 260 characters is no limit for the file
  // layer.
  std::string deep = At("long");
  while (deep.size() < 400) deep = JoinPath(deep, "abcdefghijklmnopqrstuvwxyz");
  // Components of 26 letters were added until the path passed 400 characters, well over the 260 of
  // MAX_PATH.
  ASSERT_TRUE(MakeDirectories(deep));
  const std::string file = JoinPath(deep, "f.txt");
  ASSERT_TRUE(WriteFile(file, "deep"));
  auto read = ReadInChunks(file, 16);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, "deep");
  auto listed = ListDirectory(deep);
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_EQ(listed->size(), 1u);
  ASSERT_TRUE(RemoveAll(At("long")));
  EXPECT_FALSE(Stat(At("long")));
}

TEST_F(FsContractTest, SetFileTimesRoundTrip) {
  const std::string path = At("timed");
  ASSERT_TRUE(WriteFile(path, "t"));
  ASSERT_TRUE(MakeDirectories(At("timed-dir")));
  const FileTime modified = Utc(2020, 1, 2, 3, 4, 5);
  const FileTime accessed = Utc(2021, 6, 7, 8, 9, 10);
  // The two times are distinct, so a swap of the access and modification times would show; each is
  // applied to both a file and a folder.
  for (const std::string& p : {path, At("timed-dir")}) {
    auto set = SetFileTimes(p, accessed, modified);
    ASSERT_TRUE(set) << set.error().message();
    auto info = Stat(p);
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(info->modified, modified) << p;
  }
  auto file = File::OpenForReading(path);
  ASSERT_TRUE(file);
  // Stat through an open file must agree with Stat by path.
  auto info = file->Stat();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->modified, modified);

  auto missing = SetFileTimes(At("missing"), accessed, modified);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::kNotFound);
}

// Times the clock cannot count (before 1677, after 2262) saturate instead
// of wrapping into another century.
TEST(FileTimeTest, TimesOutsideTheClocksSpanSaturate) {
  using internal::FileTimeFromTicksSince1601;
  using internal::FileTimeFromUnix;
  constexpr std::uint64_t kTicksPerSecond = 10'000'000;
  // Each tick is 100 ns, so 10'000'000 ticks make one second; this constant is the ticks from 1601
  // to 1970.
  constexpr std::uint64_t kTicksAt1970 = 11'644'473'600 * kTicksPerSecond;
  // Seconds from 1970 back to 1601, so the value is negative.
  const std::int64_t s1601 = -11'644'473'600;
  const std::int64_t s2400 = 13'569'465'600;  // 2400-01-01
  // This value and the next lie inside the span of the nanosecond clock and must come through
  // exactly.
  const std::int64_t s1678 = -9'183'110'400;  // 1679-01-01, inside the span
  const std::int64_t s2262 = 9'214'646'400;   // 2262-01-01, inside the span
  struct Case {
    const char* name;
    FileTime got;
    FileTime want;
  };
  // FILETIME 15 ticks past 1970 is 15 × 100 ns = 1500 ns past the epoch; values before or after
  // the clock's span go to min and max.
  const Case cases[] = {
      {"FILETIME 0", FileTimeFromTicksSince1601(0), FileTime::min()},
      {"FILETIME in 1601", FileTimeFromTicksSince1601(86'400 * kTicksPerSecond), FileTime::min()},
      {"FILETIME at 1970", FileTimeFromTicksSince1601(kTicksAt1970), FileTime{}},
      {"FILETIME with ticks", FileTimeFromTicksSince1601(kTicksAt1970 + 15),
       FileTime{} + std::chrono::nanoseconds(1500)},
      {"FILETIME in 2400",
       FileTimeFromTicksSince1601(kTicksAt1970 +
                                  static_cast<std::uint64_t>(s2400) * kTicksPerSecond),
       FileTime::max()},
      {"largest FILETIME", FileTimeFromTicksSince1601(~std::uint64_t{0}), FileTime::max()},
      {"unix 1601", FileTimeFromUnix(s1601, 0), FileTime::min()},
      {"unix 2400", FileTimeFromUnix(s2400, 0), FileTime::max()},
      {"unix far ahead", FileTimeFromUnix(INT64_MAX, 999'999'999), FileTime::max()},
      {"unix far back", FileTimeFromUnix(INT64_MIN, 0), FileTime::min()},
      {"unix 1679", FileTimeFromUnix(s1678, 5),
       FileTime{} + std::chrono::seconds(s1678) + std::chrono::nanoseconds(5)},
      {"unix 2262", FileTimeFromUnix(s2262, 0), FileTime{} + std::chrono::seconds(s2262)},
  };
  for (const Case& c : cases) {
    // Names the failing case in the output, since all the cases share one EXPECT.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

// The same through a real file: a file dated 2400 reads as far ahead.
TEST_F(FsContractTest, FileDatedBeyondTheClockReadsAsItsEnd) {
  const std::string path = At("from the future");
  ASSERT_TRUE(WriteFile(path, ""));
  // This is the same count of seconds as s2400 above. A FileTime cannot hold that date, so the raw
  // helper is used to set it.
  ASSERT_TRUE(testing::SetRawModificationTime(path, 13'569'465'600));
  Result<FileInfo> info = Stat(path);
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->modified, FileTime::max());
}

TEST_F(FsContractTest, CreateFileIfMissingKeepsExistingContent) {
  const std::string fresh = At("marker");
  ASSERT_TRUE(CreateFileIfMissing(fresh));
  auto info = Stat(fresh);
  ASSERT_TRUE(info);
  // A file that did not exist is created empty.
  EXPECT_EQ(info->size, 0);

  const std::string existing = At("kept");
  ASSERT_TRUE(WriteFile(existing, "content"));
  // An existing file is left as it is, with its content intact.
  ASSERT_TRUE(CreateFileIfMissing(existing));
  auto read = ReadInChunks(existing, 64);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, "content");

  auto no_folder = CreateFileIfMissing(At("missing\\marker"));
  ASSERT_FALSE(no_folder);
  // A missing parent folder is not created; the call fails with kNotFound.
  EXPECT_EQ(no_folder.error().kind(), ErrorKind::kNotFound);
}

TEST_F(FsContractTest, CurrentDirectoryIsAnExistingFolder) {
  auto cwd = CurrentDirectory();
  ASSERT_TRUE(cwd) << cwd.error().message();
  auto info = Stat(*cwd);
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_TRUE(info->is_directory);
}

TEST(EnvTest, SetGetAndRemove) {
  const std::string name = "GLENT_ENV_TEST_VARIABLE";
  // Starts the test with the variable unset, as the first check below expects.
  ScopedEnv restore(name, std::nullopt);
  EXPECT_EQ(GetEnv(name), std::nullopt);
  SetEnv(name,
         "Gr\xc3\xbc\xc3\x9f"
         "e");  // Grüße
  EXPECT_EQ(GetEnv(name),
            "Gr\xc3\xbc\xc3\x9f"
            "e");
  // Set but empty is not the same as unset.
  SetEnv(name, "");
  EXPECT_EQ(GetEnv(name), "");
  const std::string long_value(5000, 'v');
  SetEnv(name, long_value);
  EXPECT_EQ(GetEnv(name), long_value);
#ifdef _WIN32
  EXPECT_EQ(GetEnv("glent_env_test_variable"), long_value);
#else
  EXPECT_EQ(GetEnv("glent_env_test_variable"), std::nullopt);
#endif
  // Passing nullopt removes the variable, so GetEnv then returns nullopt.
  SetEnv(name, std::nullopt);
  EXPECT_EQ(GetEnv(name), std::nullopt);
}

}  // namespace
}  // namespace glent::platform
