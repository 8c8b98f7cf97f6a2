// The archive's limits with items of the test's own and limits a
// thousandth of the real ones (the same code; the real ones would cost
// seconds under the sanitizers): a member past the member limit is an error
// in its place, members past the archive's cap are left out whole and named
// so, and the archive never passes its cap.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <span>
#include <string>

#include "internal/bundle/bundle_internal.h"
#include "internal/bundle/sha256.h"
#include "internal/bundle/tests/zip_reader.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace glent::bundle {
namespace {

using nlohmann::json;

// Bytes that deflate cannot shrink (xorshift64, fast under the sanitizers).
std::string Noise(std::size_t n, std::uint64_t seed) {
  std::string out(n, '\0');
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(out.data() + i, &x, 8);
  }
  return out;
}

Item Fixed(std::string name, std::string text) {
  return {std::move(name),
          "test",
          "test",
          "test",
          std::chrono::seconds(5),
          [text = std::move(text)](Collection&) -> Result<std::string> { return text; }};
}

constexpr Limits kLimits{kMaxArchiveBytes / 1024, kManifestReserve / 1024, kMaxMemberBytes / 1024};

TEST(BundleLimitsTest, MembersPastTheLimitsAreRecordedNotCut) {
  Result<std::string> dir = platform::MakeTempDirectory("bundle-limits-");
  ASSERT_TRUE(dir);
  const std::string path = platform::JoinPath(*dir, "b.zip");
  std::vector<Item> items;
  items.push_back(Fixed("too-big.bin", std::string(kLimits.member + 1, 'x')));
  // Six incompressible members just under the member limit: four fit under
  // the cap less the manifest's reserve, the fifth and sixth do not.
  for (unsigned i = 0; i < 6; ++i) {
    items.push_back(Fixed("noise" + std::to_string(i) + ".bin", Noise(kLimits.member - 64, i)));
  }
  items.push_back(Fixed("small.json", "{\"after\":true}"));
  items.push_back({"failing.json", "test", "test", "test", std::chrono::seconds(5),
                   [](Collection&) -> Result<std::string> { return Fail("it broke"); }});
  Result<OwnerOnlyFile> file = OwnerOnlyFile::Create(path);
  ASSERT_TRUE(file);
  Result<Written> written = WriteItems(*file, items, Secrets{}, kLimits);
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_LE(written->bytes, kLimits.archive);
  EXPECT_EQ(written->left_out, 2u);
  EXPECT_EQ(written->failed, 2u);

  Result<platform::FileInfo> info = platform::Stat(path);
  ASSERT_TRUE(info);
  EXPECT_LE(static_cast<std::uint64_t>(info->size), kLimits.archive);
  Result<platform::File> opened = platform::File::OpenForReading(path);
  ASSERT_TRUE(opened);
  std::string zip;
  char buffer[1 << 16];
  for (;;) {
    Result<std::size_t> n = opened->Read(std::as_writable_bytes(std::span(buffer)));
    ASSERT_TRUE(n);
    if (*n == 0) break;
    zip.append(buffer, *n);
  }
  const auto members = testing::ReadZip(zip);
  EXPECT_FALSE(members.contains("noise4.bin"));
  EXPECT_FALSE(members.contains("noise5.bin"));
  ASSERT_TRUE(members.contains("small.json"));
  EXPECT_EQ(json::parse(members.at("too-big.bin"))["error"],
            "member of 4097 bytes passes the limit of 4096 bytes");
  EXPECT_EQ(json::parse(members.at("failing.json"))["error"], "it broke");
  const json manifest = json::parse(members.at("manifest.json"));
  std::size_t left_out = 0;
  for (const json& item : manifest["items"]) {
    if (item.contains("left_out")) {
      ++left_out;
      EXPECT_FALSE(members.contains(item["member"].get<std::string>()));
    } else {
      EXPECT_EQ(item["sha256"], Sha256Hex(members.at(item["member"])));
    }
  }
  EXPECT_EQ(left_out, 2u);
  (void)platform::RemoveAll(*dir);
}

}  // namespace
}  // namespace glent::bundle
