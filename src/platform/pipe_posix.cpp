// The host's stand-in for a named pipe: a Unix stream socket at the mapped
// path of the pipe name. Non-blocking descriptor, poll() for every bound.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/errno_posix.h"
#include "platform/host_path.h"
#include "platform/pipe.h"

namespace glent::platform {
namespace {

using Clock = std::chrono::steady_clock;

Error TimeoutError() { return Error("i/o timeout", ErrorKind::kDeadlineExceeded); }

Error ErrnoError(int code) { return Error(ErrnoText(code), ErrnoKind(code)); }

int Millis(std::chrono::milliseconds timeout) {
  if (timeout.count() <= 0) return 0;
  if (timeout.count() > 0x7fffffff) return 0x7fffffff;
  return static_cast<int>(timeout.count());
}

// Waits for `events` on `fd` until `deadline`; false when it passed.
Result<bool> WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p{fd, events, 0};
    const int n = poll(&p, 1, Millis(left));
    if (n > 0) return true;
    if (n == 0) {
      if (Clock::now() >= deadline) return false;
      continue;
    }
    if (errno != EINTR) return Fail(ErrnoError(errno));
  }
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
  // Waiting first: a read mostly follows a request whose answer has not
  // come yet, and this spares the call that would only say so.
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    Result<bool> ready = WaitFor(fd, POLLIN, deadline);
    if (!ready) return Fail(ready.error());
    if (!*ready) return Fail(TimeoutError());
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    return Fail(ErrnoError(errno));
  }
}

Status PipeConnection::WriteAll(std::span<const std::byte> bytes,
                                std::chrono::milliseconds timeout) {
  if (handle_ == -1) return Fail("use of closed pipe");
  const int fd = static_cast<int>(handle_);
  const auto deadline = Clock::now() + timeout;
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Fail(ErrnoError(errno));
    Result<bool> ready = WaitFor(fd, POLLOUT, deadline);
    if (!ready) return Fail(ready.error());
    if (!*ready) return Fail(TimeoutError());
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

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(ErrnoError(errno));
  PipeConnection connection(fd);
  // A Unix socket connects at once or reports EAGAIN when the listener's
  // queue is full, the host's counterpart of a busy pipe: try again until
  // the timeout. A missing socket (ENOENT) or one nobody listens on
  // (ECONNREFUSED) fails at once, as a missing pipe does on Windows.
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
      return connection;
    }
    const int code = errno;
    if (code == EINTR) continue;
    if (code == EINPROGRESS) {
      Result<bool> ready = WaitFor(fd, POLLOUT, deadline);
      if (!ready) return Fail(ready.error());
      if (!*ready) return Fail(TimeoutError());
      int so_error = 0;
      socklen_t len = sizeof(so_error);
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) {
        return Fail(ErrnoError(errno));
      }
      if (so_error != 0) return Fail(ErrnoError(so_error));
      return connection;
    }
    if (code != EAGAIN) return Fail(ErrnoError(code));
    if (Clock::now() >= deadline) return Fail(TimeoutError());
    ::usleep(10000);
  }
}

}  // namespace glent::platform
