// The zip writer against real readers (unzip, Python's zipfile, 7-Zip) on
// the host, and against zlib's inflate on both builds.
#include "internal/bundle/zip_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "internal/bundle/sha256.h"
#include "internal/bundle/tests/zip_reader.h"

namespace glent::bundle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

std::map<std::string, std::string> ReadBack(const std::string& zip) {
  return testing::ReadZip(zip);
}

// Five members that exercise each path. There is an empty file, a short JSON text, and 300 KiB of
// random bytes from a fixed seed, which deflate cannot shrink, so they are stored. There is also a
// text of at least 2 MiB that deflates well, and a name with a UTF-8 byte that sets the
// language-encoding flag.
std::map<std::string, std::string> Members() {
  std::mt19937 random(7);
  std::string noise(300 << 10, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  std::string text;
  while (text.size() < (2u << 20)) text += "{\"line\":" + std::to_string(text.size()) + "}\n";
  return {{"empty.txt", ""},
          {"manifest.json", "{\"items\":[]}"},
          {"noise.bin", noise},
          {"logs/osqueryd.INFO.txt", text},
          {"caf\xC3\xA9.txt", "UTF-8 name"}};
}

std::string WriteZip(const std::map<std::string, std::string>& members) {
  std::string zip;
  ZipWriter writer(
      [&](std::string_view b) -> Status {
        zip.append(b);
        return {};
      },
      20u << 20, ToDosDateTime(sys_days{year{2024} / 1 / 2} + 3h + 4min + 6s));
  for (const auto& [name, data] : members) EXPECT_TRUE(writer.Add(name, data)) << name;
  EXPECT_TRUE(writer.Finish());
  // size() must count exactly the bytes handed to the sink.
  EXPECT_EQ(writer.size(), zip.size());
  return zip;
}

TEST(ZipWriterTest, ReadsBackThroughInflate) {
  const auto members = Members();
  const std::string zip = WriteZip(members);
  EXPECT_EQ(ReadBack(zip), members);
  EXPECT_LT(zip.size(), (300u << 10) + (1u << 20));  // the text deflated, the noise stored
}

#if !defined(_WIN32)
// Each reader that is installed tests the archive and extracts the members;
// unzip and Python's zipfile are always there (install-deps), 7-Zip when its
// package is.
TEST(ZipWriterTest, RealReadersAcceptIt) {
  const auto members = Members();
  // The process id keeps runs on the same host from sharing a directory.
  const fs::path dir = fs::temp_directory_path() / ("zip-test-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path zip = dir / "b.zip";
  std::ofstream(zip, std::ios::binary) << WriteZip(members);
  const auto run = [](const std::string& command) { return std::system(command.c_str()); };
  EXPECT_EQ(run("unzip -tq '" + zip.string() + "' >/dev/null"), 0);
  // zipfile: testzip, the names, the contents' hashes and the time.
  std::string script =
      "import hashlib,sys,zipfile\n"
      "z=zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "for i in z.infolist():\n"
      "  assert i.date_time==(2024,1,2,3,4,6),i.date_time\n"
      "  print(i.filename, hashlib.sha256(z.read(i)).hexdigest())\n";
  std::ofstream(dir / "check.py") << script;
  const std::string listing = (dir / "listing.txt").string();
  EXPECT_EQ(run("python3 '" + (dir / "check.py").string() + "' '" + zip.string() + "' >'" +
                listing + "'"),
            0);
  std::ifstream in(listing);
  std::map<std::string, std::string> seen;
  // Each output line is a name and a hash separated by a space, so this parse needs member names
  // without whitespace.
  for (std::string name, hash; in >> name >> hash;) seen[name] = hash;
  std::map<std::string, std::string> expected;
  for (const auto& [name, data] : members) expected[name] = Sha256Hex(data);
  EXPECT_EQ(seen, expected);
  // Debian's 7zip package names the program 7zz, p7zip-full's is 7z.
  bool tried = false;
  for (const char* seven : {"7zz", "7z"}) {
    // After the first program found has tested the archive, the other one is skipped.
    if (tried || run(std::string("command -v ") + seven + " >/dev/null 2>&1") != 0) continue;
    EXPECT_EQ(run(std::string(seven) + " t '" + zip.string() + "' >/dev/null"), 0) << seven;
    tried = true;
  }
  if (!tried) std::printf("7-Zip not installed: not tried\n");
  fs::remove_all(dir);
}
#endif

TEST(ZipWriterTest, NeverPassesItsLimit) {
  std::mt19937 random(1);
  std::string noise(10000, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  std::string zip;
  ZipWriter writer(
      [&](std::string_view b) -> Status {
        zip.append(b);
        return {};
      },
      4096, {});
  // 10000 random bytes stay stored, so this member alone needs far more than 4096 bytes, and
  // nothing may reach the sink.
  const Status big = writer.Add("big.bin", noise);
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().message().find("would pass the archive's limit of 4096 bytes"),
            std::string::npos);
  EXPECT_TRUE(zip.empty());
  // Stored as 30 + 5 + 2000 bytes; with its 51-byte directory record and the 22-byte end record,
  // the archive would be 2108 bytes.
  ASSERT_TRUE(writer.Add("a.bin", noise.substr(0, 2000)));
  // Room for a member, but not while keeping 2000 bytes back for later ones.
  EXPECT_FALSE(writer.Add("b.bin", noise.substr(0, 500), 2000));
  ASSERT_TRUE(writer.Add("c.bin", noise.substr(0, 1500)));
  // With c.bin in, 3570 bytes are written and 102 sit in the directory, so d.bin would need 3570 +
  // 635 + 102 + 51 + 22 = 4380.
  EXPECT_FALSE(writer.Add("d.bin", noise.substr(0, 600)));
  ASSERT_TRUE(writer.Finish());
  EXPECT_LE(zip.size(), 4096u);
  // The refused members left no trace, so only a.bin and c.bin are in the 3694-byte archive.
  EXPECT_EQ(ReadBack(zip).size(), 2u);
}

TEST(ZipWriterTest, RefusesNamesThatEscapeOrRepeat) {
  std::string zip;
  ZipWriter writer(
      [&](std::string_view b) -> Status {
        zip.append(b);
        return {};
      },
      1 << 20, {});
  ASSERT_TRUE(writer.Add("ok/a.txt", "x"));
  for (const char* name :
       {"", "/abs", "..", "a/../b", "./a", "a\\b", "a\x1b[2J", "ok/a.txt", "bad\xFF"}) {
    const Status added = writer.Add(name, "x");
    EXPECT_FALSE(added) << name;
  }
  ASSERT_TRUE(writer.Finish());
  // Once finished, the writer takes no more members.
  EXPECT_FALSE(writer.Add("late.txt", "x"));
  EXPECT_EQ(ReadBack(zip).size(), 1u);
}

TEST(ZipWriterTest, SinkFailureEndsTheArchive) {
  int calls = 0;
  ZipWriter writer(
      [&](std::string_view) -> Status {
        // The first write (the local header) passes and the second (the body) fails.
        if (++calls > 1) return Fail("disk full");
        return {};
      },
      1 << 20, {});
  const Status added = writer.Add("a.txt", "hello");
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().message(), "disk full");
  // The failed write marked the writer broken, so Finish refuses too.
  EXPECT_FALSE(writer.Finish());
}

TEST(ZipWriterTest, DosTimes) {
  const struct {
    system_clock::time_point when;
    std::uint16_t date, time;
  } cases[] = {
      {sys_days{year{2024} / 1 / 2} + 3h + 4min + 5s, (44 << 9) | (1 << 5) | 2,
       (3 << 11) | (4 << 5) | 2},
      {sys_days{year{1970} / 1 / 1}, (0 << 9) | (1 << 5) | 1, 0},
      {sys_days{year{2200} / 1 / 1}, (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
  };
  for (const auto& c : cases) {
    // Traces: 2024 is 44 years after 1980, and 5 s becomes 2 in two-second units. 1970 is clamped
    // up to 1980-01-01 00:00:00. 2200 is clamped down to 2107-12-31 23:59:58, whose seconds field
    // is 29.
    const DosDateTime dos = ToDosDateTime(c.when);
    EXPECT_EQ(dos.date, c.date);
    EXPECT_EQ(dos.time, c.time);
  }
}

TEST(Sha256Test, StandardVectors) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // A million 'a' fed in uneven pieces, across block borders.
  Sha256 h;
  const std::string piece(997, 'a');
  std::size_t fed = 0;
  // 997 does not divide 64, so the pieces cross block borders; 1003 pieces feed 999991 bytes, and
  // the last Update adds the other 9.
  for (; fed + piece.size() <= 1000000; fed += piece.size()) h.Update(piece);
  h.Update(std::string(1000000 - fed, 'a'));
  EXPECT_EQ(h.HexFinal(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
}  // namespace glent::bundle
