// The secrets a bundle test plants, and the check that none of them is in
// a text in any form a program could have written it in. Shared by the
// host's and the Windows build's bundle tests.
#ifndef GLENT_CMD_GLENT_DOCTOR_TESTS_PLANTED_SECRETS_H_
#define GLENT_CMD_GLENT_DOCTOR_TESTS_PLANTED_SECRETS_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/bundle/tests/encodings.h"

namespace glent::doctor::planted {

using nlohmann::json;

// Characters that escaping changes ('+', '/', ' ', '&', '=', '"'), so that
// each encoded form differs from the raw one.
inline const std::string kNodeKey = "nk+Node/Key \"7890\"&zz=Q";
// Credentials of an address that is no known secret: masked by the address
// rules alone.
constexpr const char* kUserInfoPassword = "hunter2pass";
constexpr const char* kQueryToken = "tok-QUERYVALUE-123";
inline const std::string kAgentKey = "ak-Secret+Key 123=456";
inline const std::string kEmail = "Owner.Person+tag@example.org";

using glent::bundle::testing::Base64;
using glent::bundle::testing::Percent;
using glent::bundle::testing::Utf16;

inline std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Every form of `secret` the archive must not hold: raw (any letter case),
// percent-escaped, query form, JSON-escaped, base64 at each alignment (its
// core, which no neighbour changes), UTF-16 in both byte orders.
inline std::vector<std::pair<std::string, std::string>> Forms(const std::string& secret) {
  std::vector<std::pair<std::string, std::string>> forms = {
      {"raw", secret},
      {"percent", Percent(secret, false)},
      {"query", Percent(secret, true)},
      {"JSON", json(secret).dump().substr(1, json(secret).dump().size() - 2)},
      {"UTF-16LE", Utf16(secret, true)},
      {"UTF-16BE", Utf16(secret, false)},
  };
  for (const char* pad : {"", "x", "xy"}) {
    const std::string b64 = Base64(pad + secret);
    forms.emplace_back(std::string("base64+") + pad, b64.substr(4, b64.size() - 8));
  }
  return forms;
}

// `bytes` without NUL bytes and their escaped forms ("\x00" as the
// redactor writes it, and that again inside a JSON string, and "\u0000"),
// so that a secret whose UTF-16 zero bytes were escaped is still seen.
inline std::string WithoutZeros(const std::string& bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    bool skipped = false;
    for (const std::string_view zero : {std::string_view("\\\\x00"), std::string_view("\\x00"),
                                        std::string_view("\\u0000"), std::string_view("\0", 1)}) {
      if (std::string_view(bytes).substr(i).starts_with(zero)) {
        i += zero.size();
        skipped = true;
        break;
      }
    }
    if (!skipped) out += bytes[i++];
  }
  return out;
}

inline void ExpectNoSecret(const std::string& where, const std::string& bytes) {
  const std::string lower = Lower(bytes);
  const std::string unzeroed = Lower(WithoutZeros(bytes));
  for (const std::string& secret :
       {kNodeKey, kAgentKey, kEmail, std::string(kUserInfoPassword), std::string(kQueryToken)}) {
    EXPECT_EQ(unzeroed.find(Lower(secret)), std::string::npos)
        << secret << " (zero bytes taken out) in " << where;
  }
  for (const auto& [name, secret] :
       {std::pair{"node key", kNodeKey}, {"AGENT_KEY", kAgentKey}, {"OWNER_EMAIL", kEmail}}) {
    for (const auto& [form, text] : Forms(secret)) {
      const bool found = form.starts_with("base64") ? bytes.find(text) != std::string::npos
                                                    : lower.find(Lower(text)) != std::string::npos;
      EXPECT_FALSE(found) << name << " (" << form << ") in " << where;
    }
  }
}

}  // namespace glent::doctor::planted

#endif  // GLENT_CMD_GLENT_DOCTOR_TESTS_PLANTED_SECRETS_H_
