// The host's registry stand-in against key files that it did not write:
// every malformed file gives an error or is replaced as documented, never a
// crash.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/registry.h"

namespace glent::platform {
namespace {

namespace fs = std::filesystem;

class RegistryPosixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/registry-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    ::setenv("GLENT_SYSROOT", root_.c_str(), 1);
    file_ = root_ / "registry/HKLM/SOFTWARE/Test/Key.json";
    fs::create_directories(file_.parent_path());
  }
  void TearDown() override {
    ::unsetenv("GLENT_SYSROOT");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  std::string KeyText() {
    std::ifstream in(file_, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  fs::path root_, file_;
};

TEST_F(RegistryPosixTest, ValueNamesThatAreNotStringsAreAnError) {
  for (const char* values : {
           R"([{"name":7,"type":"REG_DWORD","data":1}])",
           R"([{"name":null,"type":"REG_DWORD","data":1}])",
           R"([{"name":true,"type":"REG_DWORD","data":1}])",
           R"([{"name":["Count"],"type":"REG_DWORD","data":1}])",
           R"([{"name":{"n":"Count"},"type":"REG_DWORD","data":1}])",
           // After a well-formed value that is not the one written.
           R"([{"name":"Other","type":"REG_SZ","data":"x"},{"name":1.5}])",
       }) {
    SCOPED_TRACE(values);
    const std::string text = std::string(R"({"values":)") + values + "}\n";
    std::ofstream(file_, std::ios::binary) << text;
    Result<CreatedKey> key = CreateLocalMachineKey("SOFTWARE\\Test", "Key");
    ASSERT_TRUE(key) << key.error().message();
    EXPECT_TRUE(key->existed);
    Status set = key->key.SetDword("Count", 3);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().message(),
              "registry key HKLM\\SOFTWARE\\Test\\Key is malformed: a value's name is not a "
              "string");
    EXPECT_EQ(KeyText(), text);  // left as it was
  }
}

// What the stand-in tolerates: a file that is not a key is replaced by one
// holding the value written; entries that are not values, or have no name,
// are kept and skipped.
TEST_F(RegistryPosixTest, OtherMalformedFilesAreReplacedOrSkipped) {
  struct Case {
    const char* file;
    const char* after;
  };
#define COUNT R"({"name":"Count","type":"REG_DWORD","data":3})"
  for (Case c : {
           Case{"not json", R"({"values":[)" COUNT "]}"},
           Case{"[1,2]", R"({"values":[)" COUNT "]}"},
           Case{R"({"values":{"name":"Count"}})", R"({"values":[)" COUNT "]}"},
           Case{R"({"values":[5,"x",{"type":"REG_SZ"}]})",
                R"({"values":[5,"x",{"type":"REG_SZ"},)" COUNT "]}"},
           Case{R"({"values":[{"name":"Count","type":"REG_SZ","data":"old"}]})",
                R"({"values":[)" COUNT "]}"},
       }) {
#undef COUNT
    SCOPED_TRACE(c.file);
    std::ofstream(file_, std::ios::binary) << c.file;
    Result<CreatedKey> key = CreateLocalMachineKey("SOFTWARE\\Test", "Key");
    ASSERT_TRUE(key) << key.error().message();
    ASSERT_TRUE(key->key.SetDword("Count", 3));
    EXPECT_EQ(nlohmann::json::parse(KeyText()), nlohmann::json::parse(c.after));
  }
}

}  // namespace
}  // namespace glent::platform
