// Host backend of Command: posix_spawn over the mapped drive.
//
// The child leads a process group of its own, so a forced end (SIGKILL to
// the group) also takes the processes it started, which would otherwise
// keep running and hold our pipes open. Pipes are made close-on-exec and the
// child closes every descriptor above 2 before it runs the program, so it
// inherits nothing but its three standard streams, whatever other threads
// have open at the time.
//
// A child that must end with us (end_with_parent) starts instead in the
// process group of a watchdog forked just before it: the watchdog blocks
// reading a pipe whose only write end we hold, and when that end closes
// (we ended, however, or the Command went away) it kills its whole group,
// itself included. PR_SET_PDEATHSIG would reach the direct child alone, and
// fires when the forking thread ends rather than the process. While the
// watchdog lives the group exists, so its id cannot pass to anyone else.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/ascii.h"
#include "platform/errno_posix.h"
#include "platform/host_path.h"
#include "platform/lookpath.h"
#include "platform/process_internal.h"

extern char** environ;

namespace glent::platform::detail {
namespace {

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Children whose Command went away before reaping them. They are reaped
// here, by pid and never with waitpid(-1), so no other code's children are
// taken. The thread lives only while the list is not empty.
class OrphanReaper {
 public:
  static void Add(pid_t pid) {
    // Never destroyed: the thread may outlive static destruction.
    static OrphanReaper* const reaper = new OrphanReaper;
    std::lock_guard lock(reaper->mu_);
    reaper->pids_.push_back(pid);
    if (reaper->running_) return;
    try {
      std::thread([] { reaper->Run(); }).detach();
      reaper->running_ = true;
    } catch (const std::system_error&) {
      // No thread: the next Add tries again; the zombie waits till then.
    }
  }

 private:
  void Run() {
    while (true) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      std::lock_guard lock(mu_);
      std::erase_if(pids_, [](pid_t pid) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        return r == pid || (r < 0 && errno == ECHILD);
      });
      if (pids_.empty()) {
        running_ = false;
        return;
      }
    }
  }

  std::mutex mu_;
  std::vector<pid_t> pids_;
  bool running_ = false;
};

// posix_spawn's two attribute objects, destroyed on every way out.
struct SpawnAttrs {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool actions_ok = false;
  bool attr_ok = false;
  ~SpawnAttrs() {
    if (actions_ok) posix_spawn_file_actions_destroy(&actions);
    if (attr_ok) posix_spawnattr_destroy(&attr);
  }
};

// The child's ends of its pipes, closed in the parent once it has started
// (or failed to).
struct ChildEnds {
  int out = -1;
  int err = -1;
  ChildEnds() = default;
  ChildEnds(const ChildEnds&) = delete;
  ChildEnds& operator=(const ChildEnds&) = delete;
  ~ChildEnds() {
    CloseFd(out);
    CloseFd(err);
  }
};

// The host paths of the program and of the working directory ("" keeps ours).
struct HostTargets {
  std::string program;
  std::string dir;
};

Result<HostTargets> MapTargets(const SpawnParams& params) {
  HostTargets out;
  Result<std::string> program = HostPath(params.path);
  if (!program) {
    return FailWrapped(StrFormat("exec: \"%s\"", params.program.c_str()), program.error());
  }
  out.program = std::move(*program);
  if (!params.dir.empty()) {
    Result<std::string> dir = HostPath(params.dir);
    if (!dir) {
      return FailWrapped(StrFormat("exec: working directory \"%s\"", params.dir.c_str()),
                         dir.error());
    }
    out.dir = std::move(*dir);
  }
  return out;
}

// A close-on-exec pipe: our end reads, the child's end writes. errno or 0.
int MakePipe(int& parent_end, int& child_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  parent_end = fds[0];
  child_end = fds[1];
  return 0;
}

// Standard streams, working directory, and no descriptor above 2 for the
// child. errno or 0.
int SetUpFileActions(SpawnAttrs& sa, const SpawnParams& params, const ChildEnds& ends,
                     const std::string& host_dir) {
  if (int e = posix_spawn_file_actions_init(&sa.actions)) return e;
  sa.actions_ok = true;
  auto stream = [&sa](int target, StdStream mode, int pipe_end, int open_flags) -> int {
    switch (mode) {
      case StdStream::kInherit:
        return 0;
      case StdStream::kNull:
        return posix_spawn_file_actions_addopen(&sa.actions, target, "/dev/null", open_flags, 0);
      case StdStream::kPipe:
        return posix_spawn_file_actions_adddup2(&sa.actions, pipe_end, target);
    }
    return EINVAL;
  };
  if (int e = stream(0, params.in, -1, O_RDONLY)) return e;
  if (int e = stream(1, params.out, ends.out, O_WRONLY)) return e;
  if (int e = stream(2, params.err, ends.err, O_WRONLY)) return e;
  if (!host_dir.empty()) {
    if (int e = posix_spawn_file_actions_addchdir_np(&sa.actions, host_dir.c_str())) return e;
  }
  return posix_spawn_file_actions_addclosefrom_np(&sa.actions, 3);
}

// Own process group (or `pgroup`'s, when not 0); no blocked signals;
// signals we ignore (SIGPIPE, for one) back to their defaults, as a freshly
// started program expects. errno or 0.
int SetUpAttributes(SpawnAttrs& sa, pid_t pgroup) {
  if (int e = posix_spawnattr_init(&sa.attr)) return e;
  sa.attr_ok = true;
  sigset_t empty_set;
  sigset_t default_set;
  sigemptyset(&empty_set);
  sigfillset(&default_set);
  sigdelset(&default_set, SIGKILL);
  sigdelset(&default_set, SIGSTOP);
  short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (int e = posix_spawnattr_setflags(&sa.attr, flags)) return e;
  if (int e = posix_spawnattr_setpgroup(&sa.attr, pgroup)) return e;
  if (int e = posix_spawnattr_setsigmask(&sa.attr, &empty_set)) return e;
  return posix_spawnattr_setsigdefault(&sa.attr, &default_set);
}

// The program name as the caller gave it, then the arguments; pointers into
// `params`, which outlives the spawn.
std::vector<char*> ArgumentVector(const SpawnParams& params) {
  std::vector<char*> argv;
  argv.reserve(params.args->size() + 2);
  argv.push_back(const_cast<char*>(params.program.c_str()));
  for (const std::string& a : *params.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// The watchdog's life, in the forked copy of a process that may have had
// other threads: async-signal-safe calls only, no allocation, no return.
[[noreturn]] void RunWatchdog(int lifeline) {
  // Nothing but the end of the pipe may end it before it has done its
  // work: no signal handler of ours runs here, and terminal signals do not
  // reach the group it now leads.
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
  setpgid(0, 0);
  // Hold nothing of ours open: a copy of another child's pipe would keep
  // that pipe's reader waiting, and a copy of another watchdog's lifeline
  // would keep that watchdog from seeing our end.
  const int null_fd = open("/dev/null", O_RDWR);
  if (null_fd >= 0) {
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
  }
  if (lifeline != 3) dup2(lifeline, 3);
  if (close_range(4, ~0U, 0) != 0) {
    for (int fd = 4; fd < 65536; ++fd) close(fd);
  }
  char byte;
  while (true) {
    const ssize_t n = read(3, &byte, 1);
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    break;  // end of file: our parent's end is closed
  }
  kill(0, SIGKILL);
  _exit(0);
}

// Starts the watchdog of a child that must end with us. Gives its pid (the
// group the child is to join) and our end of its lifeline; errno or 0.
int StartWatchdog(pid_t& watchdog, int& lifeline) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int err = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return err;
  }
  if (pid == 0) RunWatchdog(fds[0]);
  ::close(fds[0]);
  // The watchdog does the same; whichever comes first, the group exists
  // before the child is started into it.
  (void)::setpgid(pid, pid);
  watchdog = pid;
  lifeline = fds[1];
  return 0;
}

// A watchdog whose child never started: close its lifeline, so that it
// kills its group (itself alone) and ends, and reap it.
void DropWatchdog(pid_t watchdog, int& lifeline) {
  CloseFd(lifeline);
  int status = 0;
  while (::waitpid(watchdog, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

Result<std::string> FindProgram(const std::string& program) {
  if (IsHostPath(program)) return program;
  return LookPath(program);
}

struct Child::Rep {
  pid_t pid = -1;
  pid_t pgid = -1;      // the child's own pid, or its watchdog's
  pid_t watchdog = -1;  // with end_with_parent
  int lifeline = -1;    // our end of the watchdog's pipe
  int stdout_fd = -1;
  int stderr_fd = -1;
  bool released = false;
  ~Rep() {
    CloseFd(stdout_fd);
    CloseFd(stderr_fd);
    if (watchdog > 0) {
      // The watchdog now ends what still runs of the group, then itself.
      CloseFd(lifeline);
      int status = 0;
      if (::waitpid(watchdog, &status, WNOHANG) == 0) OrphanReaper::Add(watchdog);
    }
  }
};

Child::Child(std::unique_ptr<Rep> rep) : rep_(std::move(rep)) {}
Child::~Child() = default;

long Child::pid() const { return rep_->pid; }

Result<std::unique_ptr<Child>> Child::Spawn(const SpawnParams& params) {
  auto fail = [&params](int err) {
    return Fail(StrFormat("exec: \"%s\": %s", params.program.c_str(), ErrnoText(err).c_str()),
                ErrnoKind(err));
  };
  Result<HostTargets> targets = MapTargets(params);
  if (!targets) return Fail(targets.error());

  auto rep = std::make_unique<Rep>();  // closes our pipe ends on failure
  ChildEnds ends;
  if (params.out == StdStream::kPipe) {
    if (int e = MakePipe(rep->stdout_fd, ends.out)) return fail(e);
  }
  if (params.err == StdStream::kPipe) {
    if (int e = MakePipe(rep->stderr_fd, ends.err)) return fail(e);
  }
  SpawnAttrs sa;
  if (int e = SetUpFileActions(sa, params, ends, targets->dir)) return fail(e);
  pid_t watchdog = -1;
  int lifeline = -1;
  if (params.end_with_parent) {
    if (int e = StartWatchdog(watchdog, lifeline)) return fail(e);
  }
  auto spawn = [&]() -> int {
    if (int e = SetUpAttributes(sa, params.end_with_parent ? watchdog : 0)) return e;
    std::vector<char*> argv = ArgumentVector(params);
    return ::posix_spawn(&rep->pid, targets->program.c_str(), &sa.actions, &sa.attr, argv.data(),
                         environ);
  };
  if (int e = spawn()) {
    if (watchdog > 0) DropWatchdog(watchdog, lifeline);
    return fail(e);
  }
  rep->pgid = watchdog > 0 ? watchdog : rep->pid;
  rep->watchdog = watchdog;
  rep->lifeline = lifeline;
  return std::unique_ptr<Child>(new Child(std::move(rep)));
}

Result<std::size_t> Child::Read(Pipe pipe, std::span<char> buffer) {
  int& fd = pipe == Pipe::kStdout ? rep_->stdout_fd : rep_->stderr_fd;
  if (fd < 0) return std::size_t{0};
  while (true) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == 0) {
      CloseFd(fd);
      return std::size_t{0};
    }
    if (errno == EINTR) continue;
    const int err = errno;
    CloseFd(fd);
    return Fail(StrFormat("exec: read from %s: %s",
                          pipe == Pipe::kStdout ? "standard output" : "standard error",
                          ErrnoText(err).c_str()));
  }
}

void Child::AwaitExit() {
  siginfo_t info;
  // WNOWAIT leaves the child a zombie: its pid stays ours until Release.
  while (::waitid(P_PID, static_cast<id_t>(rep_->pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) return;
  }
}

Status Child::Release() {
  rep_->released = true;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(rep_->pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return Fail(StrFormat("exec: wait: %s", ErrnoText(errno).c_str()));
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return Fail(StrFormat("exit status %d", WEXITSTATUS(status)), ErrorKind::kExitStatus);
  }
  if (WIFSIGNALED(status)) {
    const char* name = sigdescr_np(WTERMSIG(status));
    std::string text = name != nullptr ? name : StrFormat("%d", WTERMSIG(status));
    text = ascii::ToLower(text);
    return Fail("signal: " + text, ErrorKind::kExitStatus);
  }
  return Fail("exec: unknown end state", ErrorKind::kExitStatus);
}

Status Child::Terminate() {
  // The group id is the child's pid (it leads the group we made) or its
  // watchdog's; the group outlives its leader while any member runs, and its
  // id is not reused meanwhile.
  if (::kill(-rep_->pgid, SIGKILL) == 0) return {};
  if (errno == ESRCH && ::kill(rep_->pid, SIGKILL) == 0) return {};
  return Fail(StrFormat("exec: kill: %s", ErrnoText(errno).c_str()));
}

void Child::Abandon() {
  if (rep_->released) return;
  rep_->released = true;
  int status = 0;
  if (::waitpid(rep_->pid, &status, WNOHANG) == 0) OrphanReaper::Add(rep_->pid);
}

}  // namespace glent::platform::detail
