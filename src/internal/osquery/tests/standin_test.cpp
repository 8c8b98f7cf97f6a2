// The client against a real Apache Thrift server: the extension-manager
// stand-in (host only).
#include "internal/osquery/tests/standin.h"

#include <gtest/gtest.h>

#include <chrono>

#include "internal/osquery/extension_manager.h"
#include "platform/tests/test_root.h"

namespace glent::osquery {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class StandinTest : public platform::testing::TestRootFixture {
 protected:
  Result<ExtensionResponse> Query(const json& behaviour, ClientTimeouts timeouts = {}) {
    auto standin = testing::Standin::Start(folder(), behaviour);
    EXPECT_TRUE(standin);
    auto client = ExtensionManagerClient::Open(kExtensionManagerPipe, timeouts);
    // A client that cannot open returns its error here, so the test's assertion on the result
    // reports it.
    if (!client) return Fail(client.error());
    return (*client)->Query("select node_key from osquery_info;");
  }
};

TEST_F(StandinTest, RowsAndStatus) {
  Result<ExtensionResponse> r =
      Query(testing::Answer("select node_key from osquery_info;",
                            json::array({{{"node_key", "k1"}, {"x", "y"}}, {{"node_key", "k2"}}})));
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(r->status);
  EXPECT_EQ(r->status->code, 0);
  EXPECT_EQ(r->status->message, "OK");
  // Only the first row is kept; the second is read past, not kept.
  ASSERT_EQ(r->response.size(), 1u);
  EXPECT_EQ(r->response[0], (Row{{"node_key", "k1"}, {"x", "y"}}));
}

TEST_F(StandinTest, FieldsOsqueryDoesNotSendAreSkipped) {
  json behaviour =
      testing::Answer("select node_key from osquery_info;", json::array({{{"node_key", "k1"}}}));
  behaviour["extras"] = true;
  Result<ExtensionResponse> r = Query(behaviour);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->response.size(), 1u);
  EXPECT_EQ(r->response[0].at("node_key"), "k1");
}

TEST_F(StandinTest, FailedQueryStatus) {
  // The behaviour names no SQL text, only "default", so the fixed query gets this failing status
  // and no rows.
  Result<ExtensionResponse> r = Query({{"default", {{"code", 1}, {"message", "no such table"}}}});
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(r->status);
  EXPECT_EQ(r->status->code, 1);
  EXPECT_EQ(r->status->message, "no such table");
  EXPECT_TRUE(r->response.empty());
}

TEST_F(StandinTest, ReplyWithoutStatus) {
  json behaviour = testing::Answer("select node_key from osquery_info;", json::array());
  // "no_status" makes the reply leave out the status, which the client reports as an absent status
  // rather than an error.
  behaviour["no_status"] = true;
  Result<ExtensionResponse> r = Query(behaviour);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(r->status);
}

TEST_F(StandinTest, ExceptionReply) {
  Result<ExtensionResponse> r = Query({{"exception", "boom"}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("boom"), std::string::npos) << r.error().message();
}

TEST_F(StandinTest, SilentHangTimesOut) {
  const auto start = std::chrono::steady_clock::now();
  Result<ExtensionResponse> r = Query({{"hang", true}}, {10s, 300ms});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "i/o timeout");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

}  // namespace
}  // namespace glent::osquery
