// The pipe transport on both backends against a one-connection server.
#include "platform/pipe.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/host_path.h"
#include "platform/tests/pipe_test_server.h"
#include "platform/tests/test_root.h"

namespace glent::platform {
namespace {

using namespace std::chrono_literals;
using testing::PipeTestServer;

class PipeTest : public testing::TestRootFixture {
 protected:
  // A name with a random suffix, so no two tests, and no parallel runs, serve or dial the same
  // pipe; MissingPipeFailsAtOnce relies on nobody serving it.
  std::string Name() {
    std::random_device random;
    return "\\\\.\\pipe\\glent-test-" + std::to_string(random());
  }
  // Views the characters as bytes without copying, so s must outlive the returned span.
  static std::span<const std::byte> Bytes(std::string_view s) {
    return std::as_bytes(std::span(s.data(), s.size()));
  }
  // Runs `call` on a thread of its own and returns what it returned. A call
  // still running after 10 s has not kept its bound: `end` is run, which
  // must end it (closing the other side does), and the test fails.
  template <typename Call, typename End>
  static auto Bounded(Call call, End end) {
    // std::launch::async forces a real thread, so wait_for measures the call itself rather than a
    // deferred one.
    auto result = std::async(std::launch::async, std::move(call));
    if (result.wait_for(10s) != std::future_status::ready) {
      // end has to unblock the call, because result.get() below still waits for it to return.
      end();
      ADD_FAILURE() << "the call was not given up within its time";
    }
    return result.get();
  }
  // Destroying the server closes its side, which ends a read or write blocked on it; afterwards
  // server is null.
  template <typename Call>
  static auto Bounded(std::unique_ptr<PipeTestServer>& server, Call call) {
    return Bounded(std::move(call), [&] { server.reset(); });
  }
  // Reads until a 0-byte read (end of stream) or an error, each read bounded at 2 s; an error
  // fails the test but still returns what arrived.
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

// No server listens on a fresh name, so the dial must fail with kNotFound well inside the 5 s
// margin instead of waiting out its 10 s for the pipe to appear.
TEST_F(PipeTest, MissingPipeFailsAtOnce) {
  const auto start = std::chrono::steady_clock::now();
  Result<PipeConnection> c = DialPipe(Name(), 10s);
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().Is(ErrorKind::kNotFound)) << c.error().message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// kReply reads once, replies and closes, so ReadAll ends on end of stream. The server stores the
// request before it sends "pong", so Received needs no extra wait.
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
  // The server reads the ping and then stays silent. The 200 ms read must fail on its own; Bounded
  // only catches a read that ignores its bound.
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
  // Once the buffers fill and the peer reads nothing more, the 300 ms bound must end WriteAll with
  // a deadline error rather than block.
  const Status written = Bounded(server, [&] { return c->WriteAll(Bytes(big), 300ms); });
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "i/o timeout");
  EXPECT_TRUE(written.error().Is(ErrorKind::kDeadlineExceeded));
}

#if !defined(_WIN32)
// The host's counterpart of a pipe whose instances are all busy: a listener
// whose queue of connections is full and that accepts none of them.
TEST_F(PipeTest, BusyPipeIsWaitedForUntilTheTimeout) {
  const std::string name = Name();
  // HostPath maps the pipe name to the Unix socket path that DialPipe connects to here; its
  // directory may not exist yet.
  Result<std::string> path = HostPath(name);
  ASSERT_TRUE(path) << path.error().message();
  std::filesystem::create_directories(std::filesystem::path(*path).parent_path());
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must hold the path plus the terminating NUL that the memcpy copies.
  ASSERT_LT(path->size(), sizeof(address.sun_path));
  std::memcpy(address.sun_path, path->c_str(), path->size() + 1);
  const auto* raw = reinterpret_cast<const sockaddr*>(&address);
  ASSERT_EQ(::bind(listener, raw, sizeof(address)), 0);
  // A backlog of 1 lets only a few connections queue, and this listener accepts none of them.
  ASSERT_EQ(::listen(listener, 1), 0);
  std::vector<int> queued;
  // Non-blocking connects fill the queue until one fails, with at most 16 tries; the failed socket
  // is kept in queued too, so it gets closed at the end.
  for (int i = 0; i < 16; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    queued.push_back(fd);
    if (::connect(fd, raw, sizeof(address)) != 0) break;  // the queue is full
  }

  const auto start = std::chrono::steady_clock::now();
  // The shutdown only matters when a dial ignores its 300 ms bound; it wakes that dial.
  Result<PipeConnection> c =
      Bounded([&] { return DialPipe(name, 300ms); }, [&] { ::shutdown(listener, SHUT_RDWR); });
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(), "i/o timeout");
  EXPECT_TRUE(c.error().Is(ErrorKind::kDeadlineExceeded));
  // At least 250 ms, which is the 300 ms bound less slack, shows the dial kept retrying the full
  // queue rather than failing on the first refusal.
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 5s);

  // Once the listener takes a connection off its queue, a waiting dial gets
  // through.
  auto accepted = std::async(std::launch::async, [listener] {
    // The delay makes the dial start while the queue is still full, so it must keep trying within
    // its 5 s until accept frees a slot.
    std::this_thread::sleep_for(100ms);
    return ::accept(listener, nullptr, nullptr);
  });
  Result<PipeConnection> waited = DialPipe(name, 5s);
  EXPECT_TRUE(waited) << waited.error().message();
  // Waits for the accept thread; nothing here owns the descriptors, so the accepted one and every
  // queued one are closed by hand.
  const int taken = accepted.get();
  if (taken >= 0) ::close(taken);
  for (int fd : queued) ::close(fd);
  ::close(listener);
}
#endif

// The client closes its own end before the server does anything, so PipeConnection itself must
// refuse reads and writes once closed.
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
