// The host's stand-in for a named pipe: a Unix stream socket at the mapped
// path of the pipe name. The socket is blocking: connecting, reading and
// writing wait in the call itself, bounded by the socket's SO_SNDTIMEO (the
// connect and writes) or SO_RCVTIMEO (reads). Waiting in poll() and reading
// afterwards measured up to a third slower per round trip when the peer runs
// on another CPU of a virtual machine, with the same system calls otherwise.
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "platform/errno_posix.h"
#include "platform/host_path.h"
#include "platform/pipe.h"

namespace glent::platform {
namespace {

using Clock = std::chrono::steady_clock;

Error TimeoutError() { return Error("i/o timeout", ErrorKind::kDeadlineExceeded); }

Error ErrnoError(int code) { return Error(ErrnoText(code), ErrnoKind(code)); }

// What is left until `deadline`, rounded up to whole milliseconds.
std::chrono::milliseconds Left(Clock::time_point deadline) {
  return std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
}

// Sets the socket's SO_RCVTIMEO or SO_SNDTIMEO to `timeout` (at least
// 1 ms: zero would mean no limit) unless `current` says it has that value.
Status SetTimeout(int fd, int option, std::chrono::milliseconds timeout, std::int64_t& current) {
  const std::int64_t ms = std::max<std::int64_t>(timeout.count(), 1);
  if (ms == current) return {};
  timeval limit{};
  limit.tv_sec = static_cast<time_t>(ms / 1000);
  limit.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  if (::setsockopt(fd, SOL_SOCKET, option, &limit, sizeof(limit)) != 0) {
    return Fail(ErrnoError(errno));
  }
  current = ms;
  return {};
}

// The flags of the next receive or send: MSG_DONTWAIT once no time is left
// until `deadline` (only what needs no wait is done), else none, with the
// socket's time-out `option` set to what is left.
Result<int> WaitFlags(int fd, int option, Clock::time_point deadline, std::int64_t& current) {
  const std::chrono::milliseconds left = Left(deadline);
  if (left.count() <= 0) return MSG_DONTWAIT;
  if (Status set = SetTimeout(fd, option, left, current); !set) return Fail(set.error());
  return 0;
}

}  // namespace

void PipeConnection::Close() {
  if (handle_ != -1) {
    ::close(static_cast<int>(handle_));
    handle_ = -1;
  }
}

Result<std::size_t> PipeConnection::Read(std::span<std::byte> buffer,
                                         std::chrono::milliseconds timeout) {
  if (handle_ == -1) return Fail("use of closed pipe");
  const int fd = static_cast<int>(handle_);
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // With no time left, only what has arrived already is taken.
    Result<int> flags = WaitFlags(fd, SO_RCVTIMEO, deadline, read_timeout_ms_);
    if (!flags) return Fail(flags.error());
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), *flags);
    if (n >= 0) return static_cast<std::size_t>(n);
    // A signal ends the wait early (SO_RCVTIMEO calls are not restarted).
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Fail(TimeoutError());
    return Fail(ErrnoError(errno));
  }
}

Status PipeConnection::WriteAll(std::span<const std::byte> bytes,
                                std::chrono::milliseconds timeout) {
  if (handle_ == -1) return Fail("use of closed pipe");
  const int fd = static_cast<int>(handle_);
  const auto deadline = Clock::now() + timeout;
  while (!bytes.empty()) {
    // A send that times out returns what it got rid of; the next one, with
    // no time left, takes only what fits without waiting.
    Result<int> flags = WaitFlags(fd, SO_SNDTIMEO, deadline, write_timeout_ms_);
    if (!flags) return Fail(flags.error());
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | *flags);
    if (n >= 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Fail(TimeoutError());
    return Fail(ErrnoError(errno));
  }
  return {};
}

Result<PipeConnection> DialPipe(std::string_view name, std::chrono::milliseconds timeout) {
  Result<std::string> path = HostPath(name);
  if (!path) return Fail(path.error());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path->size() >= sizeof(address.sun_path)) {
    return Fail("socket path too long", ErrorKind::kInvalidArgument);
  }
  std::memcpy(address.sun_path, path->c_str(), path->size() + 1);

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(ErrnoError(errno));
  PipeConnection connection(fd);
  // While the listener's queue is full, the host's counterpart of a busy
  // pipe, a Unix socket's connect waits for room for at most the socket's
  // send time-out, then fails with EAGAIN. A missing socket (ENOENT) or one
  // nobody listens on (ECONNREFUSED) fails at once, as a missing pipe does
  // on Windows. A signal ends the wait early, with nothing connected yet.
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const std::chrono::milliseconds left = Left(deadline);
    if (left.count() <= 0) return Fail(TimeoutError());
    if (Status set = SetTimeout(fd, SO_SNDTIMEO, left, connection.write_timeout_ms_); !set) {
      return Fail(set.error());
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
      return connection;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return Fail(TimeoutError());
    return Fail(ErrnoError(errno));
  }
}

}  // namespace glent::platform
