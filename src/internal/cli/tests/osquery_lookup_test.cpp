// The one-value osquery lookup and the node key checkup over the
// extension-manager pipe, against a pipe server that answers with a reply
// made here (both builds; under Wine a real named pipe).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "internal/cli/checkups_internal.h"
#include "internal/cli/tests/report_capture.h"
#include "internal/osquery/extension_manager.h"
#include "internal/osquery/thrift_binary.h"
#include "platform/tests/pipe_test_server.h"
#include "platform/tests/test_root.h"

namespace glent::cli {
namespace {

using namespace std::chrono_literals;
using osquery::thrift::Type;
using platform::testing::PipeTestServer;

// A reply with status `code`/`message` and one row per value of `column`.
std::string Reply(int code, const std::string& message, const std::string& column,
                  const std::vector<std::string>& values) {
  // Builds a Thrift binary reply. Field 0 holds a struct whose field 1 is the status struct (code
  // and message) and whose field 2 is a list of string-to-string maps, one single-entry map per
  // value.
  osquery::thrift::Writer w;
  w.MessageBegin("query", osquery::thrift::MessageType::kReply, 1);
  w.FieldBegin(Type::kStruct, 0);
  w.FieldBegin(Type::kStruct, 1);
  w.FieldBegin(Type::kI32, 1);
  w.I32(code);
  w.FieldBegin(Type::kString, 2);
  w.String(message);
  w.FieldStop();
  w.FieldBegin(Type::kList, 2);
  // A list header is its element-type byte followed by an i32 count, and each map starts with its
  // key type, value type and entry count.
  w.Byte(static_cast<std::uint8_t>(Type::kMap));
  w.I32(static_cast<std::int32_t>(values.size()));
  for (const std::string& v : values) {
    w.Byte(static_cast<std::uint8_t>(Type::kString));
    w.Byte(static_cast<std::uint8_t>(Type::kString));
    w.I32(1);
    w.String(column);
    w.String(v);
  }
  // This stop closes the struct in field 0, and the next one closes the reply's outer struct.
  w.FieldStop();
  w.FieldStop();
  return w.bytes();
}

class OsqueryLookupTest : public platform::testing::TestRootFixture {};

// Only the first row counts, and a row without the column yields an empty value, not an error. A
// failed status passes its message through, and an empty result is an error of its own.
TEST_F(OsqueryLookupTest, Lookups) {
  struct Case {
    const char* name;
    std::string reply;
    std::string value;  // when no error
    std::string error;
  } cases[] = {
      {"first row", Reply(0, "OK", "node_key", {"abc", "def"}), "abc", ""},
      {"row without the column", Reply(0, "OK", "other", {"x"}), "", ""},
      {"failed status", Reply(1, "no such table: osquery_info", "node_key", {}), "",
       "no such table: osquery_info"},
      {"no rows", Reply(0, "OK", "node_key", {}), "", "no entries in table osquery_info"},
  };
  for (const Case& c : cases) {
    auto server = PipeTestServer::Start(osquery::kExtensionManagerPipe,
                                        PipeTestServer::Mode::kReply, c.reply);
    ASSERT_TRUE(server);
    Result<std::string> r = getNodeKey();
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message();
      EXPECT_EQ(*r, c.value) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.error) << c.name;
    }
    // Every lookup sends the same call: the node key query with sequence id 1.
    EXPECT_EQ(server->Received(), osquery::EncodeQueryCall("select node_key from osquery_info;", 1));
  }
}

// The 20-character key shows as sixteen stars followed by its last four characters.
TEST_F(OsqueryLookupTest, NodeKeyCheckMasksTheKey) {
  auto server = PipeTestServer::Start(osquery::kExtensionManagerPipe, PipeTestServer::Mode::kReply,
                                      Reply(0, "OK", "node_key", {"secret-node-key-WXYZ"}));
  ASSERT_TRUE(server);
  testing::ReportCapture capture;
  const CheckResult r = checkNodeKey();
  EXPECT_TRUE(r.passed);
  EXPECT_EQ(capture.text(), "SUCCESS: Node key: ****************WXYZ\n");
}

// No server is started, so dialling the pipe fails; the time bound checks that the checkup does
// not wait for the pipe to appear.
TEST_F(OsqueryLookupTest, MissingPipeFailsAtOnce) {
  const auto start = std::chrono::steady_clock::now();
  testing::ReportCapture capture;
  const CheckResult r = checkNodeKey();
  EXPECT_FALSE(r.passed);
  EXPECT_TRUE(capture.text().starts_with(
      "ERROR: Unable to connect to osquery.: dialing pipe '\\\\.\\pipe\\glent.em': "))
      << capture.text();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

}  // namespace
}  // namespace glent::cli
