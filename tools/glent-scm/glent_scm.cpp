// glent-scm PROGRAM [ARG...]: the Service Control Manager stand-in of the
// host build. Starts PROGRAM as the service "Glent" with a private control
// channel (one end of a socket pair, named to it by GLENT_SCM_FD), reads
// control codes from standard input, one a line ("stop", "pause",
// "continue", "interrogate", "shutdown", or a decimal code), and prints each
// status report the service sends as one JSON line on standard output,
// flushed as written:
//   {"state":4,"accepts":7,"checkpoint":0,"waithint":0,"pid":0,"win32":0,"specific":0}
// As the SCM does, it refuses (on standard error) a stop, pause, continue or
// shutdown that the last report does not accept; other codes, among them the
// user-defined 128 to 255, always pass. Until the first report the service
// is start-pending and accepts nothing. A control waits until the service
// has taken it (at most 30 s, the SCM's own limit) before the next line is
// read. Exits 0 once the service has reported stopped and its process has
// ended, 1 if it ended without reporting stopped, 2 on a usage error. The
// service's own standard output goes to glent-scm's standard error.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr size_t kMaxLine = 256;

struct Shared {
  std::mutex mu;
  std::condition_variable cv;
  unsigned state = 2;  // start-pending until the first report
  unsigned accepts = 0;
  bool stopped_reported = false;
  bool connection_ended = false;
  int acks = 0;
};

bool ReadLine(int fd, std::string& line) {
  line.clear();
  for (;;) {
    char c;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (c == '\n') return true;
    if (line.size() >= kMaxLine) return false;
    line.push_back(c);
  }
}

// Service -> SCM: "ack" and "status S A C W P E X".
void ReadService(int fd, Shared& shared) {
  std::string line;
  while (ReadLine(fd, line)) {
    if (line == "ack") {
      std::lock_guard<std::mutex> lock(shared.mu);
      ++shared.acks;
      shared.cv.notify_all();
      continue;
    }
    unsigned v[7] = {};
    if (std::sscanf(line.c_str(), "status %u %u %u %u %u %u %u", &v[0], &v[1], &v[2], &v[3], &v[4],
                    &v[5], &v[6]) != 7) {
      std::fprintf(stderr, "glent-scm: unexpected line from the service: %s\n", line.c_str());
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(shared.mu);
      shared.state = v[0];
      shared.accepts = v[1];
      if (v[0] == 1) shared.stopped_reported = true;
    }
    std::printf(
        "{\"state\":%u,\"accepts\":%u,\"checkpoint\":%u,\"waithint\":%u,\"pid\":%u,"
        "\"win32\":%u,\"specific\":%u}\n",
        v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
    std::fflush(stdout);
  }
  std::lock_guard<std::mutex> lock(shared.mu);
  shared.connection_ended = true;
  shared.cv.notify_all();
}

// Standard input -> service, one control at a time.
void ReadControls(int fd, Shared& shared) {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    unsigned code = 0;
    unsigned needs = 0;  // the accept bit the control needs
    if (line == "stop") {
      code = 1, needs = 1;
    } else if (line == "pause") {
      code = 2, needs = 2;
    } else if (line == "continue") {
      code = 3, needs = 2;
    } else if (line == "interrogate") {
      code = 4;
    } else if (line == "shutdown") {
      code = 5, needs = 4;
    } else if (std::from_chars(line.data(), line.data() + line.size(), code).ec != std::errc() ||
               code == 0) {
      std::fprintf(stderr, "glent-scm: unknown control: %s\n", line.c_str());
      continue;
    } else if (code >= 1 && code <= 5 && code != 4) {
      needs = code == 1 ? 1 : code == 5 ? 4 : 2;
    }
    std::unique_lock<std::mutex> lock(shared.mu);
    if (shared.connection_ended || shared.stopped_reported) {
      std::fprintf(stderr, "glent-scm: %s: The service has not been started.\n", line.c_str());
      continue;
    }
    if (needs != 0 && (shared.accepts & needs) == 0) {
      std::fprintf(stderr,
                   "glent-scm: %s: The service cannot accept control messages at this time.\n",
                   line.c_str());
      continue;
    }
    const int acks_before = shared.acks;
    lock.unlock();
    const std::string msg = "control " + std::to_string(code) + "\n";
    if (::send(fd, msg.data(), msg.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(msg.size())) {
      std::fprintf(stderr, "glent-scm: %s: The service has not been started.\n", line.c_str());
      continue;
    }
    lock.lock();
    if (!shared.cv.wait_for(lock, std::chrono::seconds(30),
                            [&] { return shared.acks > acks_before || shared.connection_ended; })) {
      std::fprintf(stderr,
                   "glent-scm: %s: The service did not respond to the start or control request "
                   "in a timely fashion.\n",
                   line.c_str());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: glent-scm PROGRAM [ARG...]\n");
    return 2;
  }
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    std::perror("glent-scm: socketpair");
    return 2;
  }
  // The service's end: a descriptor that survives exec, at a number >= 3.
  const int service_fd = ::fcntl(fds[1], F_DUPFD, 3);
  ::close(fds[1]);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "GLENT_SCM_FD=", 13) != 0) env.emplace_back(*e);
  }
  env.push_back("GLENT_SCM_FD=" + std::to_string(service_fd));
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // A service has no console: what it and its children write to standard
  // output goes to glent-scm's standard error, so that standard output
  // carries the reports alone.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, 2, 1);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, argv[1], &actions, nullptr, argv + 1, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(service_fd);
  if (rc != 0) {
    std::fprintf(stderr, "glent-scm: start %s: %s\n", argv[1], std::strerror(rc));
    return 2;
  }
  Shared shared;
  std::thread service_reader(ReadService, fds[0], std::ref(shared));
  // Standard input may stay open after the service has gone; this thread is
  // left blocked in its read when the program ends.
  std::thread(ReadControls, fds[0], std::ref(shared)).detach();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A process the service started may still hold the service's end open
  // (it should not: the service marks it close-on-exec); do not wait for it.
  ::shutdown(fds[0], SHUT_RD);
  service_reader.join();
  std::lock_guard<std::mutex> lock(shared.mu);
  if (!shared.stopped_reported) {
    std::fprintf(stderr, "glent-scm: the service ended without reporting stopped\n");
    std::fflush(stdout);
    std::_Exit(1);
  }
  std::fflush(stdout);
  std::_Exit(0);
}
