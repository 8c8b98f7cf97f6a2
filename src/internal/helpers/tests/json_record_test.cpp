// The shared record reader's rules, once, on a record with one field of each
// kind. The decoders that use it test only their own field tables.
#include "internal/helpers/json_record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace glent::helpers::json_record {
namespace {

struct Record {
  bool flag = false;
  std::string text = "initial";
  std::int64_t number = 0;
  regions::Region region = regions::FromString("us").value();

  friend bool operator==(const Record&, const Record&) = default;
};

struct Outcome {
  Record record;
  Result<bool> result;
};

Outcome DecodeRecord(std::string_view bytes) {
  Outcome out{Record(), false};
  const Field fields[] = {
      {"Flag", &out.record.flag},
      {"Skin", &out.record.text},
      {"NUMBER", &out.record.number},
      {"region", &out.record.region},
  };
  out.result = Decode(bytes, "Record", fields);
  return out;
}

regions::Region R(std::string_view text) { return regions::FromString(text).value(); }

TEST(JsonRecordTest, Rules) {
  const Record initial;
  const auto with = [&](auto change) {
    Record r = initial;
    change(r);
    return r;
  };
  struct Case {
    std::string bytes;
    Record want;
    // true/false: success and what Decode returned; otherwise the error's
    // text, or the part of it after '~'.
    std::variant<bool, std::string> result;
  };
  const std::string deepest = std::string(63, '[') + std::string(63, ']');
  const Case cases[] = {
      // Exactly one value, white space around it allowed.
      {" \t\r\n{}\n", initial, true},
      {"null", initial, false},
      {" null ", initial, false},
      {"", initial, "~unexpected end of input"},
      {R"({"Flag":true} {})", initial, "~expected end of input"},
      {R"({"Flag":true} x)", initial, "~expected end of input"},
      {"\xEF\xBB\xBF{}", initial, "invalid character '\\xef' looking for beginning of value"},
      // A NUL ends nothing: it is refused wherever it stands.
      {std::string("{\"Flag\":true}\0junk{", 19), initial,
       "invalid character '\\x00' at offset 13"},
      {std::string("{\"Flag\":true}\0", 14), initial, "invalid character '\\x00' at offset 13"},
      {std::string("{\"Skin\":\"a\0\"}", 13), initial, "invalid character '\\x00' at offset 10"},
      // Depth: the top-level object and 63 nested arrays, and one more.
      {R"({"x":)" + deepest + R"(,"Flag":true})", with([](Record& r) { r.flag = true; }), true},
      {R"({"x":[)" + deepest + R"(],"Flag":true})", initial, "json: nested deeper than 64 levels"},
      // Other top-level kinds.
      {"[]", initial, "json: cannot unmarshal array into a value of type Record"},
      {R"("s")", initial, "json: cannot unmarshal string into a value of type Record"},
      {"1e400", initial, "json: cannot unmarshal number into a value of type Record"},
      // Keys: exact, else letter case ignored (the Kelvin sign and the long
      // s fold onto k and s; the dotted capital I does not fold onto i);
      // others ignored; the last occurrence wins.
      {R"({"flag":true,"SKIN":"t","Number":7,"REGION":"eu"})", with([&](Record& r) {
         r.flag = true;
         r.text = "t";
         r.number = 7;
         r.region = R("eu");
       }),
       true},
      {R"({"\u017f\u212aIN":"folded","NUMBER ":5,"Fl\u0130g":true})",
       with([](Record& r) { r.text = "folded"; }), true},
      {R"({"Skin":"a","SKIN":"b"})", with([](Record& r) { r.text = "b"; }), true},
      {R"({"other":{"Skin":"nested"},"list":[{"Flag":true}]})", initial, true},
      // null keeps a field; for a region it is the empty region.
      {R"({"Flag":null,"Skin":null,"NUMBER":null})", initial, true},
      {R"({"region":null})", with([](Record& r) { r.region = R(""); }), true},
      // A wrong kind keeps its field, decoding goes on, the first error wins.
      {R"({"Flag":"yes","Skin":"t","NUMBER":"1"})", with([](Record& r) { r.text = "t"; }),
       "json: cannot unmarshal string into field Record.Flag of type bool"},
      {R"({"Skin":5,"Flag":1})", initial,
       "json: cannot unmarshal number 5 into field Record.Skin of type string"},
      {R"({"Skin":["a"]})", initial,
       "json: cannot unmarshal array into field Record.Skin of type string"},
      // Whole numbers within the signed 64-bit range only, named as written.
      {R"({"NUMBER":-9223372036854775808})",
       with([](Record& r) { r.number = INT64_MIN; }), true},
      {R"({"NUMBER":9223372036854775807})", with([](Record& r) { r.number = INT64_MAX; }),
       true},
      {R"({"NUMBER":9223372036854775808})", initial,
       "json: cannot unmarshal number 9223372036854775808 into field Record.NUMBER of type int64"},
      {R"({"NUMBER":1.0})", initial,
       "json: cannot unmarshal number 1.0 into field Record.NUMBER of type int64"},
      {R"({"NUMBER":1E3})", initial,
       "json: cannot unmarshal number 1E3 into field Record.NUMBER of type int64"},
      // Beyond a double's range: ignored where no field reads it, a wrong
      // kind where one does; inside a string it is text.
      {R"({"x":[1e400,-2E999,{"y":1e400}],"Flag":true})", with([](Record& r) { r.flag = true; }),
       true},
      {R"({"Skin":1e400,"Flag":true})", with([](Record& r) { r.flag = true; }),
       "json: cannot unmarshal number 1e400 into field Record.Skin of type string"},
      {R"({"Skin":"\"1e400"})", with([](Record& r) { r.text = "\"1e400"; }), true},
      // A region error stops at once: earlier members stay, later ones are
      // not applied, and it wins over an earlier wrong kind.
      {R"({"Flag":true,"region":"EU","Skin":"t"})", with([](Record& r) {
         r.flag = true;
         r.region = R("");
       }),
       "invalid region: EU"},
      {R"({"Skin":5,"region":1e400})", initial,
       "json: cannot unmarshal number into a value of type Region"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 80));
    const Outcome out = DecodeRecord(c.bytes);
    EXPECT_EQ(out.record, c.want);
    if (const bool* returned = std::get_if<bool>(&c.result)) {
      ASSERT_TRUE(out.result) << out.result.error().message();
      EXPECT_EQ(*out.result, *returned);
      continue;
    }
    const std::string& text = std::get<std::string>(c.result);
    ASSERT_FALSE(out.result);
    EXPECT_TRUE(out.result.error().Is(ErrorKind::kInvalidArgument) ||
                text.starts_with("invalid region"));
    if (text.starts_with("~")) {
      EXPECT_NE(out.result.error().message().find(text.substr(1)), std::string::npos)
          << out.result.error().message();
    } else {
      EXPECT_EQ(out.result.error().message(), text);
    }
  }
}

// A syntax error says where reading stopped and what went wrong, and quotes
// nothing of the input: callers log these texts, and the token the reader
// stopped in may be a part of a secret (a file cut inside a key's value).
TEST(JsonRecordTest, SyntaxErrorsQuoteNoInput) {
  const std::string secret = "S3CRET-agent-key-0123";
  const std::string cases[] = {
      R"({"Skin":")" + secret,                   // cut inside the value
      R"({"Skin":")" + secret + R"(\q"})",        // an invalid escape after it
      R"({"Skin":")" + secret + "\x01\"}",      // a raw control character
      R"({"Skin":")" + secret + "\xC3(\"}",     // ill-formed UTF-8
      R"({"Skin":")" + secret + R"(\u12"})",      // a cut \u escape
      R"({"Skin":)" + secret + "}",              // a bare word
      R"({"Skin":-)" + secret.substr(0, 1) + "}",
      R"({")" + secret,                          // cut inside a key
  };
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(bytes);
    const Outcome out = DecodeRecord(bytes);
    ASSERT_FALSE(out.result.has_value());
    const std::string& text = out.result.error().message();
    EXPECT_TRUE(text.starts_with("json: syntax error at byte ")) << text;
    EXPECT_EQ(text.find("S3"), std::string::npos) << text;
    EXPECT_EQ(text.find("last read"), std::string::npos) << text;
  }
}

TEST(JsonRecordTest, SizeLimit) {
  const std::string object = R"({"Flag":true})";
  Outcome out = DecodeRecord(object + std::string(kMaxBytes - object.size(), ' '));
  ASSERT_TRUE(out.result) << out.result.error().message();
  EXPECT_TRUE(out.record.flag);
  out = DecodeRecord(object + std::string(kMaxBytes - object.size() + 1, ' '));
  ASSERT_FALSE(out.result);
  EXPECT_EQ(out.result.error().message(), "json: input of 1000001 bytes exceeds the limit of 1000000");
  EXPECT_FALSE(out.record.flag);
}

// However many numbers beyond a double's range the input holds, one pass
// takes them all.
TEST(JsonRecordTest, ManyNumbersBeyondADoublesRange) {
  std::string bytes = R"({"x":[)";
  for (int i = 0; i < 5000; ++i) bytes += i == 0 ? "1e400" : ",-1e400";
  const Outcome out = DecodeRecord(bytes + R"(],"Flag":true,"Skin":2e999})");
  ASSERT_FALSE(out.result);
  EXPECT_EQ(out.result.error().message(),
            "json: cannot unmarshal number 2e999 into field Record.Skin of type string");
  EXPECT_TRUE(out.record.flag);
}

}  // namespace
}  // namespace glent::helpers::json_record
