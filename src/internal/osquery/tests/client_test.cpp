// The client over the pipe transport, on both backends, against a pipe
// server that answers with bytes made here.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>

#include "internal/osquery/extension_manager.h"
#include "platform/tests/pipe_test_server.h"
#include "platform/tests/test_root.h"

namespace glent::osquery {
namespace {

using namespace std::chrono_literals;
using platform::testing::PipeTestServer;

std::string UniqueName() {
  std::random_device random;
  return "\\\\.\\pipe\\glent-em-test-" + std::to_string(random());
}

std::string OkReply() {
  thrift::Writer w;
  w.MessageBegin("query", thrift::MessageType::kReply, 1);
  w.FieldBegin(thrift::Type::kStruct, 0);
  w.FieldBegin(thrift::Type::kStruct, 1);
  w.FieldBegin(thrift::Type::kI32, 1);
  w.I32(0);
  w.FieldStop();
  w.FieldBegin(thrift::Type::kList, 2);
  w.Byte(static_cast<std::uint8_t>(thrift::Type::kMap));
  w.I32(1);
  w.Byte(static_cast<std::uint8_t>(thrift::Type::kString));
  w.Byte(static_cast<std::uint8_t>(thrift::Type::kString));
  w.I32(1);
  w.String("node_key");
  w.String("secret-node-key");
  w.FieldStop();
  w.FieldStop();
  return w.bytes();
}

using ClientTest = platform::testing::TestRootFixture;

TEST_F(ClientTest, QueryRoundTrip) {
  const std::string name = UniqueName();
  auto server = PipeTestServer::Start(name, PipeTestServer::Mode::kReply, OkReply());
  ASSERT_TRUE(server);
  auto client = ExtensionManagerClient::Open(name);
  ASSERT_TRUE(client) << client.error().message();
  Result<ExtensionResponse> r = (*client)->Query("select node_key from osquery_info;");
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->response.size(), 1u);
  EXPECT_EQ(r->response[0].at("node_key"), "secret-node-key");
  EXPECT_EQ(server->Received(), EncodeQueryCall("select node_key from osquery_info;", 1));
}

TEST_F(ClientTest, SilentServerTimesOut) {
  const std::string name = UniqueName();
  auto server = PipeTestServer::Start(name, PipeTestServer::Mode::kHang);
  ASSERT_TRUE(server);
  auto client = ExtensionManagerClient::Open(name, {10s, 200ms});
  ASSERT_TRUE(client) << client.error().message();
  Result<ExtensionResponse> r = (*client)->Query("select 1;");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "i/o timeout");
}

TEST_F(ClientTest, ServerClosingEarlyIsAnError) {
  const std::string name = UniqueName();
  auto server = PipeTestServer::Start(name, PipeTestServer::Mode::kReply, OkReply().substr(0, 20));
  ASSERT_TRUE(server);
  auto client = ExtensionManagerClient::Open(name);
  ASSERT_TRUE(client) << client.error().message();
  Result<ExtensionResponse> r = (*client)->Query("select 1;");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "EOF");
}

TEST_F(ClientTest, MissingPipeNamesThePipe) {
  const std::string name = UniqueName();
  auto client = ExtensionManagerClient::Open(name);
  ASSERT_FALSE(client);
  EXPECT_TRUE(client.error().message().starts_with("dialing pipe '" + name + "': "))
      << client.error().message();
}

}  // namespace
}  // namespace glent::osquery
