#include "internal/helpers/config.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "internal/helpers/config_internal.h"
#include "internal/helpers/logger_internal.h"
#include "internal/helpers/paths.h"
#include "platform/fs.h"
#include "platform/tests/test_root.h"

namespace glent::helpers {
namespace {

regions::Region R(std::string_view text) { return regions::FromString(text).value(); }

// --- Decoding ---------------------------------------------------------------

// What an error must look like: none, exactly this text, or any error whose
// text contains this part.
struct Want {
  enum { kNone, kExact, kContains } how = kNone;
  std::string text;
};
Want NoError() { return {}; }
Want Exactly(std::string text) { return {Want::kExact, std::move(text)}; }
Want Mentions(std::string part) { return {Want::kContains, std::move(part)}; }

TEST(DecodeConfigTest, Rules) {
  struct Case {
    std::string bytes;
    Config want;
    Want error;
  };
  const Config initial;  // needs_owner true, the rest zero
  const auto with = [&](auto change) {
    Config c = initial;
    change(c);
    return c;
  };
  const Case cases[] = {
      // Exactly one value, with optional white space around it.
      {"{}", initial, NoError()},
      {" \t\r\n{}\n ", initial, NoError()},
      {"null", initial, NoError()},
      {"\nnull\n", initial, NoError()},
      {"", initial, Mentions("unexpected end of input")},
      {"   ", initial, Mentions("unexpected end of input")},
      {"{", initial, Mentions("unexpected end of input; expected string literal")},
      {R"({"HIDDEN":true,})", initial, Mentions("unexpected '}'; expected string literal")},
      // A second value, or anything after the first: nothing changes.
      {R"({"HIDDEN":true} {})", initial, Mentions("unexpected '{'; expected end of input")},
      {R"({"HIDDEN":true} x)", initial, Mentions("expected end of input")},
      // A NUL is no end of input; it holds no place in JSON text at all.
      {std::string("{\"HIDDEN\":true}\0garbage{", 24), initial,
       Exactly("invalid character '\\x00' at offset 15")},
      {std::string("{\"HIDDEN\":true}\0", 16), initial,
       Exactly("invalid character '\\x00' at offset 15")},
      {std::string("{\"AGENT_KEY\":\"a\0\"}", 18), initial,
       Exactly("invalid character '\\x00' at offset 15")},
      {"\xEF\xBB\xBF{}", initial,
       Exactly("invalid character '\\xef' looking for beginning of value")},
      {"/* c */{}", initial, Exactly("json: syntax error at byte 1: syntax error while parsing value - invalid literal")},
      {"{\"AGENT_KEY\":\"a\xFF\"}", initial, Mentions("ill-formed UTF-8 byte")},
      // Other top-level kinds fail as a type error and change nothing.
      {"[]", initial, Mentions("array")},
      {R"("x")", initial, Mentions("string")},
      {"true", initial, Mentions("bool")},
      {"7", initial, Mentions("number")},
      // Every field.
      {R"({"ACTIVATION_REQUESTED_NONCE":-42,"AGENT_KEY":"k","HIDDEN":true,"NEEDS_OWNER":false,)"
       R"("OWNER_EMAIL":"o@example.com","REGION":"aus"})",
       with([](Config& c) {
         c.activation_requested_nonce = -42;
         c.agent_key = "k";
         c.hidden = true;
         c.needs_owner = false;
         c.owner_email = "o@example.com";
         c.region = R("aus");
       }),
       NoError()},
      // Null keeps a field; unknown members are ignored, nested ones too.
      {R"({"NEEDS_OWNER":null,"AGENT_KEY":null,"HIDDEN":null,"ACTIVATION_REQUESTED_NONCE":null})",
       initial, NoError()},
      {R"({"OTHER":1,"X":{"REGION":"EU","HIDDEN":"yes"},"Y":[{"REGION":1}]})", initial, NoError()},
      // Keys: exact, then ignoring case; the last occurrence wins.
      {R"({"region":"aus","Hidden":true,"agent_key":"k"})", with([](Config& c) {
         c.region = R("aus");
         c.hidden = true;
         c.agent_key = "k";
       }),
       NoError()},
      {R"({"AGENT_\u212aEY":"kelvin","NEED\u017f_OWNER":false})", with([](Config& c) {
         c.agent_key = "kelvin";
         c.needs_owner = false;
       }),
       NoError()},
      {R"({"H\u0130DDEN":true,"HIDDEN ":true,"NEEDS-OWNER":false})", initial, NoError()},
      {R"({"HIDDEN":true,"HIDDEN":false})", initial, NoError()},
      {R"({"hidden":false,"HIDDEN":true})", with([](Config& c) { c.hidden = true; }), NoError()},
      {R"({"HIDDEN":true,"hidden":false})", initial, NoError()},
      {R"({"REGION":"eu","REGION":null})", initial, NoError()},  // null is the empty region
      // The 64-bit nonce takes whole numbers in range only.
      {R"({"ACTIVATION_REQUESTED_NONCE":9223372036854775807})",
       with([](Config& c) { c.activation_requested_nonce = 9223372036854775807; }), NoError()},
      {R"({"ACTIVATION_REQUESTED_NONCE":-9223372036854775808})",
       with([](Config& c) { c.activation_requested_nonce = INT64_MIN; }), NoError()},
      {R"({"ACTIVATION_REQUESTED_NONCE":-0})", initial, NoError()},
      {R"({"ACTIVATION_REQUESTED_NONCE":9223372036854775808})", initial,
       Mentions("ACTIVATION_REQUESTED_NONCE")},
      {R"({"ACTIVATION_REQUESTED_NONCE":-9223372036854775809})", initial,
       Mentions("ACTIVATION_REQUESTED_NONCE")},
      {R"({"ACTIVATION_REQUESTED_NONCE":1.5})", initial, Mentions("1.5")},
      {R"({"ACTIVATION_REQUESTED_NONCE":1.0})", initial, Mentions("1.0")},
      {R"({"ACTIVATION_REQUESTED_NONCE":1e3})", initial, Mentions("1e3")},
      {R"({"ACTIVATION_REQUESTED_NONCE":"5"})", initial, Mentions("ACTIVATION_REQUESTED_NONCE")},
      // Numbers beyond a double's range are valid JSON: ignored where no
      // field matches, a wrong kind for a field, named as written.
      {R"({"X":{"y":-1e999},"Y":[1E400],"REGION":"eu"})",
       with([](Config& c) { c.region = R("eu"); }), NoError()},
      {R"({"X":[1e400,2.5,-1e999],"HIDDEN":true,"ACTIVATION_REQUESTED_NONCE":9e999,"AGENT_KEY":"k"})",
       with([](Config& c) {
         c.hidden = true;
         c.agent_key = "k";
       }),
       Mentions("number 9e999 into field Config.ACTIVATION_REQUESTED_NONCE")},
      {R"({"HIDDEN":1e400,"NEEDS_OWNER":false})", with([](Config& c) { c.needs_owner = false; }),
       Mentions("HIDDEN")},
      {R"({"HIDDEN":true,"REGION":1e400,"AGENT_KEY":"k"})",
       with([](Config& c) { c.hidden = true; }), Mentions("number")},
      {"1e400", initial, Mentions("number")},
      // Wrong kinds: the field stays, decoding goes on, the first error wins.
      {R"({"HIDDEN":"yes","REGION":"eu"})", with([](Config& c) { c.region = R("eu"); }),
       Mentions("HIDDEN")},
      {R"({"HIDDEN":"yes","AGENT_KEY":1,"OWNER_EMAIL":"o"})",
       with([](Config& c) { c.owner_email = "o"; }), Mentions("HIDDEN")},
      {R"({"AGENT_KEY":1,"HIDDEN":"yes"})", initial, Mentions("AGENT_KEY")},
      {R"({"HIDDEN":"yes","HIDDEN":true})", with([](Config& c) { c.hidden = true; }),
       Mentions("HIDDEN")},
      {R"({"NEEDS_OWNER":0,"OWNER_EMAIL":{},"AGENT_KEY":["k"]})", initial, Mentions("NEEDS_OWNER")},
      // A bad region stops decoding at once; earlier members stay decoded.
      {R"({"REGION":"EU","HIDDEN":true})", initial, Exactly("invalid region: EU")},
      {R"({"HIDDEN":true,"REGION":"eu.","AGENT_KEY":"k"})",
       with([](Config& c) { c.hidden = true; }), Exactly("invalid region: eu.")},
      {R"({"REGION":"eu","region":"x","HIDDEN":true})", initial, Exactly("invalid region: x")},
      {R"({"REGION":"eu","REGION":1,"HIDDEN":true})", with([](Config& c) { c.region = R("eu"); }),
       Mentions("number")},
      {R"({"REGION":"aus","REGION":{"a":1},"HIDDEN":true})",
       with([](Config& c) { c.region = R("aus"); }), Mentions("object")},
      // The region's error wins over an earlier wrong kind.
      {R"({"HIDDEN":"yes","REGION":"EU"})", initial, Exactly("invalid region: EU")},
  };
  for (const Case& c : cases) {
    Config config;
    const Status status = decodeConfig(c.bytes, config);
    EXPECT_EQ(config, c.want) << c.bytes;
    switch (c.error.how) {
      case Want::kNone:
        EXPECT_TRUE(status.has_value()) << c.bytes << ": " << status.error().message();
        break;
      case Want::kExact:
        ASSERT_FALSE(status.has_value()) << c.bytes;
        EXPECT_EQ(status.error().message(), c.error.text) << c.bytes;
        break;
      case Want::kContains:
        ASSERT_FALSE(status.has_value()) << c.bytes;
        EXPECT_NE(status.error().message().find(c.error.text), std::string::npos)
            << c.bytes << ": " << status.error().message();
        break;
    }
  }
}

// However many numbers beyond a double's range a file holds, they are all
// taken in one pass: each is ignored where no field matches and named as
// written where one does.
TEST(DecodeConfigTest, ManyNumbersBeyondADoublesRange) {
  for (int count : {1, 64, 65, 5000}) {
    SCOPED_TRACE(count);
    std::string huge = R"({"x":[)";
    for (int i = 0; i < count; ++i) huge += i == 0 ? "1e400" : ",-1e400";
    Config config;
    Status status = decodeConfig(huge + R"(],"HIDDEN":true})", config);
    ASSERT_TRUE(status.has_value()) << status.error().message();
    EXPECT_TRUE(config.hidden);

    config = Config();
    status = decodeConfig(huge + R"(],"HIDDEN":true,"AGENT_KEY":2e999,"OWNER_EMAIL":"o"})", config);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message(),
              "json: cannot unmarshal number 2e999 into field Config.AGENT_KEY of type string");
    EXPECT_TRUE(config.hidden);
    EXPECT_EQ(config.owner_email, "o");
  }
  // Inside a string a number is text, escaped quotes included.
  Config config;
  ASSERT_TRUE(decodeConfig(R"({"AGENT_KEY":"\"1e400","HIDDEN":true})", config).has_value());
  EXPECT_EQ(config.agent_key, "\"1e400");
}

// --- Reading the file ---------------------------------------------------------

// On the host drive C: is a private folder per test. Under Wine the
// configuration file is the prefix's real one: it is removed before and
// after each test (and the data folder too when the test created it).
class GetConfigTest : public platform::testing::TestRootFixture {
 protected:
  void SetUp() override {
    TestRootFixture::SetUp();
    data_folder_existed_ = platform::Stat(kDataFolder).has_value();
    ASSERT_EQ(path_, "C:\\ProgramData\\Glent\\glent.conf");
    ASSERT_TRUE(platform::RemoveAll(path_));
  }
  void TearDown() override {
    EXPECT_TRUE(platform::RemoveAll(path_));
    if (!data_folder_existed_) {
      auto left = platform::ListDirectory(kDataFolder);
      if (left && left->empty()) {
        EXPECT_TRUE(platform::RemoveAll(kDataFolder));
      }
    }
    TestRootFixture::TearDown();
  }

  void WriteConfig(std::string_view bytes) {
    ASSERT_TRUE(platform::MakeDirectories(kDataFolder));
    ASSERT_TRUE(platform::WriteFile(path_, bytes));
  }

  ConfigRead Read() { return GetConfig(logger_.get()); }

  std::vector<nlohmann::json> Lines() const {
    std::vector<nlohmann::json> out;
    for (const std::string& line : destination_->writes())
      out.push_back(nlohmann::json::parse(line));
    return out;
  }

  // The members of a line other than "ts", "caller" and "proc", which the
  // logger's own tests cover; the caller must be the reader.
  static nlohmann::json Own(nlohmann::json line) {
    EXPECT_EQ(line.value("caller", "").rfind("config.cpp:", 0), 0u) << line.dump();
    line.erase("ts");
    line.erase("caller");
    line.erase("proc");
    return line;
  }

  const std::string path_ = getConfPath();
  std::shared_ptr<MemoryDestination> destination_ = std::make_shared<MemoryDestination>();
  std::shared_ptr<Logger> logger_ = createLogger("test", destination_);
  bool data_folder_existed_ = false;
};

const nlohmann::json kReading = {{"msg", "Reading config file"}};

TEST_F(GetConfigTest, MissingFile) {
  const ConfigRead read = Read();
  EXPECT_EQ(read.config, Config{});
  EXPECT_TRUE(read.config.needs_owner);
  EXPECT_EQ(read.path, path_);
  ASSERT_TRUE(read.error.has_value());
  EXPECT_EQ(read.error->message(), path_ + " not found");

  const std::vector<nlohmann::json> lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Own(lines[0]), kReading);
  nlohmann::json failure = Own(lines[1]);
  ASSERT_TRUE(failure["err"].is_string()) << failure.dump();
  EXPECT_FALSE(failure["err"].get<std::string>().empty());
  failure.erase("err");  // the system's own text
  EXPECT_EQ(failure, (nlohmann::json{{"error", path_ + " not found"}, {"dir", path_}}));
}

TEST_F(GetConfigTest, PathIsAFolder) {
  ASSERT_TRUE(platform::MakeDirectories(path_));
  const ConfigRead read = Read();
  EXPECT_EQ(read.config, Config{});
  ASSERT_TRUE(read.error.has_value());
  EXPECT_EQ(read.error->message(), "glent config file is a directory");
  const std::vector<nlohmann::json> lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Own(lines[0]), kReading);
  EXPECT_EQ(
      Own(lines[1]),
      (nlohmann::json{{"error", path_ + " is a directory"}, {"dir", path_}, {"err", nullptr}}));
}

TEST_F(GetConfigTest, Success) {
  struct Case {
    std::string bytes;
    Config want;
  };
  Config full;
  full.activation_requested_nonce = 7;
  full.agent_key = "key";
  full.hidden = true;
  full.needs_owner = false;
  full.owner_email = "owner@example.com";
  full.region = R("eu");
  Config padded_region;
  padded_region.region = R("us");
  const Case cases[] = {
      {"{}", Config{}},
      {"null", Config{}},
      {R"({"NEEDS_OWNER": false})",
       [] {
         Config c;
         c.needs_owner = false;
         return c;
       }()},
      {R"({"ACTIVATION_REQUESTED_NONCE":7,"AGENT_KEY":"key","HIDDEN":true,"NEEDS_OWNER":false,)"
       R"("OWNER_EMAIL":"owner@example.com","REGION":"eu"})",
       full},
      // Exactly at the size limit.
      {R"({"REGION":"us"})" + std::string(kConfigSizeLimit - 15, ' '), padded_region},
  };
  for (const Case& c : cases) {
    WriteConfig(c.bytes);
    const ConfigRead read = Read();
    EXPECT_FALSE(read.error.has_value()) << c.bytes.substr(0, 80) << ": " << read.error->message();
    EXPECT_EQ(read.config, c.want) << c.bytes.substr(0, 80);
    EXPECT_EQ(read.path, path_);
    const std::vector<nlohmann::json> lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(Own(lines[0]), kReading);
    EXPECT_EQ(Own(lines[1]), (nlohmann::json{{"msg", "Read config file " + path_}}));
    destination_ = std::make_shared<MemoryDestination>();
    logger_ = createLogger("test", destination_);
  }
}

TEST_F(GetConfigTest, OneByteOverTheLimit) {
  WriteConfig("{}" + std::string(kConfigSizeLimit - 1, ' '));
  const ConfigRead read = Read();
  EXPECT_EQ(read.config, Config{});
  ASSERT_TRUE(read.error.has_value());
  EXPECT_EQ(read.error->message(), "unable to read file");
  const std::vector<nlohmann::json> lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Own(lines[1]),
            (nlohmann::json{{"error", "Unable to read " + path_},
                            {"dir", path_},
                            {"err", "file too big. Size: 1000001, Maximum: 1000000"}}));
}

TEST_F(GetConfigTest, MalformedKeepsWhatWasDecoded) {
  struct Case {
    std::string bytes;
    Config want;
    std::optional<std::string> err;  // the logged decoding error, when fixed
  };
  Config region_eu;
  region_eu.region = R("eu");
  const Case cases[] = {
      {R"({"HIDDEN":"yes","REGION":"eu"})", region_eu, std::nullopt},
      {R"({"REGION":"EU","HIDDEN":true,"AGENT_KEY":"k"})", Config{}, "invalid region: EU"},
      {"", Config{}, std::nullopt},
      {"\xEF\xBB\xBF{}", Config{}, std::nullopt},
  };
  for (const Case& c : cases) {
    WriteConfig(c.bytes);
    const ConfigRead read = Read();
    EXPECT_EQ(read.config, c.want) << c.bytes;
    ASSERT_TRUE(read.error.has_value()) << c.bytes;
    EXPECT_EQ(read.error->message(), "malformed config");
    const std::vector<nlohmann::json> lines = Lines();
    ASSERT_EQ(lines.size(), 2u) << c.bytes;
    nlohmann::json failure = Own(lines[1]);
    ASSERT_TRUE(failure["err"].is_string());
    if (c.err) {
      EXPECT_EQ(failure["err"], *c.err);
    }
    failure.erase("err");
    EXPECT_EQ(failure, (nlohmann::json{{"error", path_ + " is a malformed Glent config file"},
                                       {"dir", path_}}));
    destination_ = std::make_shared<MemoryDestination>();
    logger_ = createLogger("test", destination_);
  }
}

TEST_F(GetConfigTest, WithoutALoggerNothingIsWritten) {
  WriteConfig(R"({"REGION":"aus"})");
  ::testing::internal::CaptureStderr();
  const ConfigRead read = GetConfig(nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(read.error.has_value());
  EXPECT_EQ(read.config.region, R("aus"));
}

#ifndef _WIN32
// A status query that fails for a reason other than a missing file is not
// logged and comes back wrapped. On the host a relative GLENT_SYSROOT makes
// every C: path unusable, which is such a failure.
TEST_F(GetConfigTest, OtherStatusFailureIsWrappedAndNotLogged) {
  platform::testing::ScopedEnv relative("GLENT_SYSROOT", "relative/sysroot");
  const ConfigRead read = Read();
  EXPECT_EQ(read.config, Config{});
  EXPECT_EQ(read.path, path_);
  ASSERT_TRUE(read.error.has_value());
  EXPECT_EQ(read.error->message().rfind("Unexpected error getting file info.: ", 0), 0u)
      << read.error->message();
  EXPECT_FALSE(read.error->Is(ErrorKind::kNotFound));
  const std::vector<nlohmann::json> lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Own(lines[0]), kReading);
}
#endif

}  // namespace
}  // namespace glent::helpers
