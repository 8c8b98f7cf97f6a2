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

// `padding` bytes of a field that the client skips come first.
std::string OkReply(std::size_t padding = 0) {
  thrift::Writer w;
  w.MessageBegin("query", thrift::MessageType::kReply, 1);
  w.FieldBegin(thrift::Type::kStruct, 0);
  if (padding > 0) {
    w.FieldBegin(thrift::Type::kString, 9);
    w.String(std::string(padding, 'p'));
  }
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
  auto client = ExtensionManagerClient::Open(name, {.connect = 10s, .io = 200ms});
  ASSERT_TRUE(client) << client.error().message();
  Result<ExtensionResponse> r = (*client)->Query("select 1;");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "i/o timeout");
}

// A peer that sends a byte just before each read would time out is given
// up when the query's own time is up, not when it has finished trickling.
TEST_F(ClientTest, TricklingServerMeetsTheQueryDeadline) {
  const std::string name = UniqueName();
  const std::string reply = OkReply(150);  // about 4.5 s of trickle
  auto server = PipeTestServer::Start(name, PipeTestServer::Mode::kTrickle, reply);
  ASSERT_TRUE(server);
  auto client = ExtensionManagerClient::Open(name, {.connect = 10s, .io = 300ms, .query = 500ms});
  ASSERT_TRUE(client) << client.error().message();
  const auto start = std::chrono::steady_clock::now();
  Result<ExtensionResponse> r = (*client)->Query("select 1;");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r) << "the whole reply was read";
  EXPECT_EQ(r.error().message(), "i/o timeout");
  EXPECT_TRUE(r.error().Is(ErrorKind::kDeadlineExceeded));
  EXPECT_GE(took, 450ms);
  EXPECT_LT(took, 2s);
}

// The bounds that the product's callers get (they pass no timeouts of their
// own; the tests above pass short ones): a daemon that stops answering costs
// a checkup at most the i/o limit, and one that trickles at most the query
// limit. Raising them silently would let a stuck osqueryd hold the doctor's
// report or the hardware UUID lookup for minutes.
TEST(ClientTimeoutsTest, TheProductsBounds) {
  const ClientTimeouts defaults;
  EXPECT_EQ(defaults.connect, 10s);
  EXPECT_EQ(defaults.io, 10s);
  EXPECT_EQ(defaults.query, 30s);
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
