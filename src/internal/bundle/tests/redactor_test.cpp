/*
 * Tests the redactor through its outputs. Mask must find a registered secret in every encoding
 * listed here, keep the neighbouring text and JSON intact, strip credentials and query values from
 * addresses, and report each label it masked. EscapeControls and Text must make control and
 * invalid bytes visible, and Text must mask before it escapes.
 */
#include "internal/bundle/redactor.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "internal/bundle/tests/encodings.h"

namespace glent::bundle {
namespace {

using glent::bundle::testing::Base64;
using glent::bundle::testing::Utf16;
using nlohmann::json;

constexpr const char* kNodeKey = "nk+secret/ABC DEF9876";
constexpr const char* kEmail = "Owner.Name+tag@example.org";

// Registers two real secrets and one empty one. The tests expect only the first two labels,
// besides "address" and "control bytes", ever to show up in a masked set.
Redactor Make() {
  Redactor r;
  r.AddSecret("node key", kNodeKey);
  r.AddSecret("OWNER_EMAIL", kEmail);
  r.AddSecret("AGENT_KEY", "");  // an empty secret masks nothing
  return r;
}

// Each way a program may have written the node key into a text it kept.
TEST(RedactorTest, EveryFormOfASecretIsMasked) {
  const std::string key = kNodeKey;
  // The key as a JSON string literal, quotes included; the JSON-escaped case drops the first and
  // last characters to keep only the escaped body.
  const std::string quoted = json(key).dump();
  const struct {
    const char* form;
    std::string text;
  } cases[] = {
      {"raw", key},
      {"upper case", "NK+SECRET/ABC DEF9876"},
      {"percent-escaped", "nk%2Bsecret%2FABC%20DEF9876"},
      {"percent lower-case hex", "nk%2bsecret%2fABC%20DEF9876"},
      {"query form", "nk%2Bsecret%2FABC+DEF9876"},
      {"path form", "nk+secret%2FABC%20DEF9876"},
      {"JSON-escaped", quoted.substr(1, quoted.size() - 2)},
      {"JSON with \\/", "nk+secret\\/ABC DEF9876"},
      {"JSON twice", json(json(key).dump()).dump()},
      {"UTF-16LE", Utf16(key, true)},
      {"base64, aligned", Base64(key)},
      {"base64, one byte in", Base64("x" + key + "yz")},
      {"base64, two bytes in", Base64("xy" + key + "z")},
  };
  const Redactor r = Make();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    Masked masked;
    // Text on both sides checks that masking replaces only the secret and leaves its neighbours in
    // place.
    const std::string out = r.Mask("before " + c.text + " after", &masked);
    EXPECT_EQ(out.find("secret"), std::string::npos) << out;
    EXPECT_EQ(out.find("SECRET"), std::string::npos) << out;
    // No raw, upper-case or UTF-16LE piece of the key may survive, whatever encoding the case
    // used.
    EXPECT_EQ(out.find(Utf16("secret", true)), std::string::npos) << out;
    // The base64 core of "secret/ABC" in no alignment.
    for (const std::string& b64 : {Base64(key), Base64("x" + key), Base64("xy" + key)}) {
      // For the aligned case and the cases shifted by one and two bytes, characters 4 to 11 of the
      // encoding come only from bytes of the key, so none of them may be left in any case.
      EXPECT_EQ(out.find(b64.substr(4, 8)), std::string::npos) << out;
    }
    EXPECT_TRUE(out.starts_with("before ")) << out;
    EXPECT_TRUE(out.ends_with(" after")) << out;
    // Only the node key's label is reported, whatever form the key took.
    EXPECT_EQ(masked, Masked{"node key"});
  }
}

// A secret with characters that JSON escapes, held once and twice escaped
// (a JSON text kept inside a JSON string).
TEST(RedactorTest, JsonEscapedOnceAndTwice) {
  Redactor r;
  r.AddSecret("AGENT_KEY", "ag\"ent\\key\u00e9");
  const std::string value = "ag\"ent\\key\u00e9";
  for (const std::string& form :
       {json(value).dump(), json(json(value).dump()).dump(), json(value).dump(-1, ' ', true),
        json(json(value).dump(-1, ' ', true)).dump()}) {
    Masked masked;
    const std::string out = r.Mask("x" + form + "y", &masked);
    EXPECT_EQ(out.find("ent"), std::string::npos) << form << " gave " << out;
    EXPECT_EQ(masked, Masked{"AGENT_KEY"});
  }
}

TEST(RedactorTest, AMaskedJsonTextStaysJson) {
  const Redactor r = Make();
  const json record = {{"message", std::string("mail to ") + kEmail + " \"q\""},
                       {"key", kNodeKey},
                       {"url", "https://h/enroll?node_key=abc&x"}};
  Masked masked;
  const std::string out = r.Mask(record.dump(), &masked);
  // Parsing must succeed, so the masks must not break the string quoting around them.
  const json back = json::parse(out);
  EXPECT_EQ(back["message"], "mail to <masked OWNER_EMAIL> \"q\"");
  EXPECT_EQ(back["key"], "<masked node key>");
  // The query value after node_key is masked as part of an address, which adds the "address" label
  // to the two secret labels.
  EXPECT_EQ(back["url"], "https://h/enroll?node_key=<masked>&x");
  EXPECT_EQ(masked, (Masked{"OWNER_EMAIL", "address", "node key"}));
}

// Addresses as the HTTP client's error texts show them.
TEST(RedactorTest, AddressesLoseCredentialsAndQueryValues) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Get \"https://user:pw@h.example/doctor?node_key=zz&a\": EOF",
       "Get \"https://***@h.example/doctor?node_key=<masked>&a\": EOF"},
      {"see HTTP://h/x?t=1#frag then", "see HTTP://h/x?t=<masked>#<masked> then"},
      {"http://h/plain stays", "http://h/plain stays"},
      {"no address here", "no address here"},
  };
  const Redactor r = Make();
  for (const auto& c : cases) {
    Masked masked;
    EXPECT_EQ(r.Mask(c.in, &masked), c.out);
    // The "address" label appears exactly when the text changed, so the two inputs left alone
    // report nothing.
    EXPECT_EQ(masked.contains("address"), std::string_view(c.in) != c.out) << c.in;
  }
}

TEST(RedactorTest, ControlBytesAreEscaped) {
  const struct {
    std::string in;
    std::string out;
    bool changed;
  } cases[] = {
      {"\x1b]0;title\x07red \x1b[31mX", "\\x1b]0;title\\x07red \\x1b[31mX", true},
      {"C1 \xC2\x9B"
       "31m",
       "C1 \\u009b31m", true},
      {"bad \xFF byte", "bad \\xff byte", true},
      {"over\rwrite", "over\\rwrite", true},
      {std::string("nul\0x", 5), "nul\\x00x", true},
      {"del\x7f", "del\\x7f", true},
      {"line\r\nend tab \xC3\xA9", "line\nend tab \xC3\xA9", false},
      {"tab\there", "tab\\there", true},
      {"bidi \xE2\x80\xAE"
       "cod",
       "bidi \\u202ecod", true},
  };
  for (const auto& c : cases) {
    bool changed = false;
    EXPECT_EQ(EscapeControls(c.in, &changed), c.out);
    EXPECT_EQ(changed, c.changed) << c.out;
  }
  Masked masked;
  EXPECT_EQ(Make().Text("x\x1b[2J", &masked), "x\\x1b[2J");
  // Text reports its escaping under the label "control bytes".
  EXPECT_EQ(masked, Masked{"control bytes"});
}

// Masking comes first: a secret split by nothing but its UTF-16 zero bytes
// is masked before those bytes are escaped (else it would leave as
// "n\x00k\x00...").
TEST(RedactorTest, TextMasksBeforeEscaping) {
  Masked masked;
  const std::string out = Make().Text("log: " + Utf16(kNodeKey, true), &masked);
  // The whole UTF-16LE key, zero bytes included, is replaced, so no \x00 escape remains.
  EXPECT_EQ(out, "log: <masked node key>");
  EXPECT_EQ(masked, Masked{"node key"});
}

}  // namespace
}  // namespace glent::bundle
