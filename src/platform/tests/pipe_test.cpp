// The pipe transport on both backends against a one-connection server.
#include "platform/pipe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <random>
#include <string>

#include "platform/tests/pipe_test_server.h"
#include "platform/tests/test_root.h"

namespace glent::platform {
namespace {

using namespace std::chrono_literals;
using testing::PipeTestServer;

class PipeTest : public testing::TestRootFixture {
 protected:
  std::string Name() {
    std::random_device random;
    return "\\\\.\\pipe\\glent-test-" + std::to_string(random());
  }
  static std::span<const std::byte> Bytes(std::string_view s) {
    return std::as_bytes(std::span(s.data(), s.size()));
  }
  // Runs `call` on a thread of its own and returns what it returned. A call
  // still running after 10 s has not kept its bound: the server's end is
  // closed, which ends it, and the test fails.
  template <typename Call>
  static auto Bounded(std::unique_ptr<PipeTestServer>& server, Call call) {
    auto result = std::async(std::launch::async, std::move(call));
    if (result.wait_for(10s) != std::future_status::ready) {
      server.reset();
      ADD_FAILURE() << "the call was not given up within its time";
    }
    return result.get();
  }
  static std::string ReadAll(PipeConnection& c) {
    std::string out;
    std::byte buffer[256];
    for (;;) {
      Result<std::size_t> n = c.Read(buffer, 2s);
      EXPECT_TRUE(n) << n.error().message();
      if (!n || *n == 0) return out;
      out.append(reinterpret_cast<const char*>(buffer), *n);
    }
  }
};

TEST_F(PipeTest, MissingPipeFailsAtOnce) {
  const auto start = std::chrono::steady_clock::now();
  Result<PipeConnection> c = DialPipe(Name(), 10s);
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().Is(ErrorKind::kNotFound)) << c.error().message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(PipeTest, RoundTripThenEndOfStream) {
  const std::string name = Name();
  auto server = PipeTestServer::Start(name, PipeTestServer::Mode::kReply, "pong");
  ASSERT_TRUE(server);
  Result<PipeConnection> c = DialPipe(name, 10s);
  ASSERT_TRUE(c) << c.error().message();
  ASSERT_TRUE(c->WriteAll(Bytes("ping"), 2s));
  EXPECT_EQ(ReadAll(*c), "pong");
  EXPECT_EQ(server->Received(), "ping");
}

TEST_F(PipeTest, SilentPeerTimesOutTheRead) {
  const std::string name = Name();
  auto server = PipeTestServer::Start(name, PipeTestServer::Mode::kHang);
  ASSERT_TRUE(server);
  Result<PipeConnection> c = DialPipe(name, 10s);
  ASSERT_TRUE(c) << c.error().message();
  ASSERT_TRUE(c->WriteAll(Bytes("ping"), 2s));
  std::byte buffer[16];
  Result<std::size_t> n = Bounded(server, [&] { return c->Read(buffer, 200ms); });
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().message(), "i/o timeout");
  EXPECT_TRUE(n.error().Is(ErrorKind::kDeadlineExceeded));
}

TEST_F(PipeTest, PeerThatStopsReadingTimesOutTheWrite) {
  const std::string name = Name();
  auto server = PipeTestServer::Start(name, PipeTestServer::Mode::kHang);
  ASSERT_TRUE(server);
  Result<PipeConnection> c = DialPipe(name, 10s);
  ASSERT_TRUE(c) << c.error().message();
  // Far more than the pipe holds: the peer reads once, then nothing more.
  const std::string big(std::size_t{64} << 20, 'x');
  const Status written = Bounded(server, [&] { return c->WriteAll(Bytes(big), 300ms); });
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "i/o timeout");
  EXPECT_TRUE(written.error().Is(ErrorKind::kDeadlineExceeded));
}

TEST_F(PipeTest, ClosedConnectionRefusesUse) {
  const std::string name = Name();
  auto server = PipeTestServer::Start(name, PipeTestServer::Mode::kClose);
  ASSERT_TRUE(server);
  Result<PipeConnection> c = DialPipe(name, 10s);
  ASSERT_TRUE(c) << c.error().message();
  c->Close();
  EXPECT_FALSE(c->is_open());
  std::byte buffer[4];
  EXPECT_FALSE(c->Read(buffer, 100ms));
  EXPECT_FALSE(c->WriteAll(Bytes("x"), 100ms));
}

}  // namespace
}  // namespace glent::platform
