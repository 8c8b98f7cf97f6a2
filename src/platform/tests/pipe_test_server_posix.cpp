/*
 * Implements PipeTestServer on the Unix socket at the path that HostPath maps the pipe name to.
 * Start removes any stale socket file, binds and listens, then hands the listener to Server.
 * Server's constructor starts a thread that accepts one connection, reads once and then acts
 * according to the mode. Every blocking wait polls in 20 ms steps and rechecks stop_, so the
 * destructor can end a hung or still-waiting server by setting stop_ and joining. received_ is
 * written by the serving thread and read by Received, both under mu_.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/host_path.h"
#include "platform/tests/pipe_test_server.h"

namespace glent::platform::testing {
namespace {

class Server final : public PipeTestServer {
 public:
  Server(int listener, Mode mode, std::string reply)
      : listener_(listener), mode_(mode), reply_(std::move(reply)) {
    thread_ = std::thread([this] { Serve(); });
  }
  ~Server() override {
    // stop_ must be set before the join: Serve returns only once one of its loops sees it. The
    // listener is closed only after the thread has stopped using it.
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  std::string Received() override {
    std::lock_guard lock(mu_);
    return received_;
  }

 private:
  // Returns false only if stop_ is set before input arrives, so a server stopped before any client
  // connected returns without accepting.
  bool Wait(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }
  void Serve() {
    if (!Wait(listener_)) return;
    const int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    // kClose skips the read and closes right after accept. The other modes read once, and that
    // single recv may return only part of what the client sent.
    if (mode_ != Mode::kClose && Wait(fd)) {
      char buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
      if (n > 0) {
        std::lock_guard lock(mu_);
        received_.assign(buffer, static_cast<std::size_t>(n));
      }
      if (mode_ == Mode::kReply) {
        (void)::send(fd, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      } else if (mode_ == Mode::kTrickle) {
        // One byte per send with a pause between them; stop_ is checked between bytes, so the
        // destructor does not wait out the whole reply.
        for (std::size_t i = 0; i < reply_.size() && !stop_; ++i) {
          if (::send(fd, reply_.data() + i, 1, MSG_NOSIGNAL) != 1) break;
          std::this_thread::sleep_for(kTrickleInterval);
        }
      } else {
        while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    ::close(fd);
  }

  int listener_;
  Mode mode_;
  std::string reply_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::string received_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<PipeTestServer> PipeTestServer::Start(std::string_view name, Mode mode,
                                                      std::string reply) {
  Result<std::string> path = HostPath(name);
  EXPECT_TRUE(path) << path.error().message();
  if (!path) return nullptr;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(*path).parent_path(), ec);
  // A socket file left at this path would make bind fail, so it is removed first; errors are
  // ignored through ec.
  std::filesystem::remove(*path, ec);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copying at most sizeof - 1 bytes keeps the last byte of sun_path as the zero terminator set by
  // address{}.
  std::strncpy(address.sun_path, path->c_str(), sizeof(address.sun_path) - 1);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fd, 4) != 0) {
    ADD_FAILURE() << "cannot listen on " << *path << ": " << std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  return std::make_unique<Server>(fd, mode, std::move(reply));
}

}  // namespace glent::platform::testing
