// The system-independent half of Command. The backend (Child) knows how to
// start, read, wait for, kill and reap one process; this file decides when
// each may happen, so the rules below hold on both systems:
//
// - Reaping and killing are serialised by one lock, and a process is
//   reaped only under it after AwaitExit: Kill can never reach a process id
//   that the system has already given to someone else.
// - A command bound to a context gets one watcher thread from Start until
//   the process has been reaped (or the command is destroyed). When the
//   context ends first, the watcher kills the process tree, and Wait reports
//   the context's reason ("context deadline exceeded" or "context
//   canceled", kind kDeadlineExceeded) instead of the exit status: the
//   caller learns why the process died, not how.
// - Wait stops and joins the watcher before it returns.
#include "platform/process.h"

#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/command_line.h"
#include "platform/path.h"
#include "platform/process_internal.h"

namespace glent::platform {

struct Command::Impl {
  std::optional<Context> context;
  std::string program;
  std::vector<std::string> args;
  StdStream in = StdStream::kNull;
  StdStream out = StdStream::kNull;
  StdStream err = StdStream::kNull;
  std::string dir;
  bool end_tree_on_exit = false;
  bool end_with_parent = false;

  std::unique_ptr<detail::Child> child;  // set once by Start

  std::mutex mu;  // guards the flags below and orders Terminate vs Release
  bool wait_called = false;
  bool released = false;
  bool watcher_stopping = false;
  std::optional<std::string> killed_because;  // the context's reason

  // Ended by us to wake the watcher when the process no longer needs it.
  std::optional<Context> watch;
  std::thread watcher;

  // One reader per pipe at a time.
  std::mutex stdout_mu;
  std::mutex stderr_mu;

  // Here rather than in ~Command so that a move assignment over a started
  // command cleans up the same way.
  ~Impl() {
    StopWatcher();
    if (child && !released) child->Abandon();
  }

  void Watch() {
    watch->Wait();
    std::lock_guard lock(mu);
    if (watcher_stopping || released) return;
    killed_because = context->DoneReason().value_or("context canceled");
    // A failed kill leaves nothing better to do here; Wait still waits.
    (void)child->Terminate();
  }

  void StopWatcher() {
    if (!watcher.joinable()) return;
    {
      std::lock_guard lock(mu);
      watcher_stopping = true;
    }
    watch->Cancel();
    watcher.join();
  }

  Result<std::size_t> Read(detail::Pipe pipe, std::span<char> buffer) {
    const bool is_out = pipe == detail::Pipe::kStdout;
    if ((is_out ? out : err) != StdStream::kPipe) {
      return Fail(
          is_out ? "exec: standard output is not a pipe" : "exec: standard error is not a pipe",
          ErrorKind::kInvalidArgument);
    }
    if (!child) return Fail("exec: not started");
    std::lock_guard lock(is_out ? stdout_mu : stderr_mu);
    return child->Read(pipe, buffer);
  }
};

namespace {

bool IsBareName(std::string_view name) {
  return name.find_first_of("\\/:") == std::string_view::npos;
}

bool IsRelative(std::string_view path) {
  return path.empty() || (!IsAbsolutePath(path) && !IsPathSeparator(path.front()));
}

}  // namespace

Command::Command(std::string program, std::vector<std::string> args)
    : impl_(std::make_unique<Impl>()) {
  impl_->program = std::move(program);
  impl_->args = std::move(args);
}

Command::Command(Context context, std::string program, std::vector<std::string> args)
    : Command(std::move(program), std::move(args)) {
  impl_->context = std::move(context);
}

Command::Command(Command&&) noexcept = default;
Command& Command::operator=(Command&&) noexcept = default;

Command::~Command() = default;

const std::string& Command::program() const { return impl_->program; }
const std::vector<std::string>& Command::args() const { return impl_->args; }

void Command::SetStdin(StdStream mode) { impl_->in = mode; }
void Command::SetStdout(StdStream mode) { impl_->out = mode; }
void Command::SetStderr(StdStream mode) { impl_->err = mode; }
void Command::SetWorkingDirectory(std::string dir) { impl_->dir = std::move(dir); }
void Command::SetEndTreeOnExit(bool end) { impl_->end_tree_on_exit = end; }
void Command::SetEndWithParent(bool end) { impl_->end_with_parent = end; }

Status Command::Start() {
  Impl& s = *impl_;
  if (s.child) return Fail("exec: already started");
  if (s.program.empty()) return Fail("exec: no command", ErrorKind::kInvalidArgument);
  if (s.in == StdStream::kPipe) {
    return Fail("exec: a pipe to standard input is not supported", ErrorKind::kInvalidArgument);
  }
  // Checked on both systems, so the host refuses what Windows could not run.
  Result<std::string> line = BuildCommandLine(s.program, s.args);
  if (!line) return Fail(line.error());

  Result<std::string> path = detail::FindProgram(s.program);
  if (!path) return Fail(path.error());
  // Lookup answers with the search path's name whenever that leads to the
  // same file, so a relative answer is a file that only the current
  // directory has: whoever controls that folder would choose the program.
  if (IsBareName(s.program) && IsRelative(*path)) {
    return Fail(StrFormat("exec: \"%s\": cannot run executable found relative to current directory",
                          s.program.c_str()),
                ErrorKind::kPermissionDenied);
  }

  if (s.context) {
    if (std::optional<std::string> reason = s.context->DoneReason()) {
      return Fail(*reason, ErrorKind::kDeadlineExceeded);
    }
  }

  detail::SpawnParams params;
  params.program = s.program;
  params.path = std::move(*path);
  params.args = &s.args;
  params.command_line = std::move(*line);
  params.in = s.in;
  params.out = s.out;
  params.err = s.err;
  params.dir = s.dir;
  params.end_with_parent = s.end_with_parent;
  Result<std::unique_ptr<detail::Child>> child = detail::Child::Spawn(params);
  if (!child) return Fail(child.error());
  s.child = std::move(*child);

  if (s.context) {
    s.watch = Context::WithCancel(*s.context);
    try {
      s.watcher = std::thread([&s] { s.Watch(); });
    } catch (const std::system_error& e) {
      // Without a watcher the deadline could not be kept: end the process
      // rather than let it outlive its context.
      (void)s.child->Terminate();
      s.child->AwaitExit();
      s.released = true;
      (void)s.child->Release();
      return Fail(StrFormat("exec: cannot watch the deadline: %s", e.what()));
    }
  }
  return {};
}

std::optional<long> Command::Pid() const {
  if (!impl_->child) return std::nullopt;
  return impl_->child->pid();
}

Result<std::size_t> Command::ReadStdout(std::span<char> buffer) {
  return impl_->Read(detail::Pipe::kStdout, buffer);
}

Result<std::size_t> Command::ReadStderr(std::span<char> buffer) {
  return impl_->Read(detail::Pipe::kStderr, buffer);
}

void Command::AwaitExit() {
  Impl& s = *impl_;
  if (!s.child) return;
  {
    std::lock_guard lock(s.mu);
    if (s.released) return;
  }
  s.child->AwaitExit();
}

Status Command::Wait() {
  Impl& s = *impl_;
  if (!s.child) return Fail("exec: not started");
  {
    std::lock_guard lock(s.mu);
    if (s.wait_called) return Fail("exec: Wait was already called");
    s.wait_called = true;
  }
  s.child->AwaitExit();
  Status status;
  std::optional<std::string> killed_because;
  {
    std::lock_guard lock(s.mu);
    // The ended process is not reaped yet, so its group and job are still
    // ours alone; whatever it left running goes first.
    if (s.end_tree_on_exit) (void)s.child->Terminate();
    s.released = true;
    status = s.child->Release();
    killed_because = s.killed_because;
  }
  s.StopWatcher();
  if (killed_because) return Fail(*killed_because, ErrorKind::kDeadlineExceeded);
  return status;
}

Status Command::Kill() {
  Impl& s = *impl_;
  if (!s.child) return Fail("exec: not started");
  std::lock_guard lock(s.mu);
  if (s.released) return Fail("exec: process already finished", ErrorKind::kProcessFinished);
  return s.child->Terminate();
}

Result<std::string> Command::Output(std::size_t limit) {
  Impl& s = *impl_;
  if (s.child) return Fail("exec: already started");
  s.out = StdStream::kPipe;
  if (Status started = Start(); !started) return Fail(started.error());

  // A standard-error pipe that nobody reads would fill up and stop the
  // child; read it to its end and throw it away.
  std::thread drain;
  if (s.err == StdStream::kPipe) {
    try {
      drain = std::thread([&s] {
        char sink[4096];
        while (true) {
          Result<std::size_t> n = s.Read(detail::Pipe::kStderr, sink);
          if (!n || *n == 0) return;
        }
      });
    } catch (const std::system_error& e) {
      (void)Kill();
      (void)Wait();
      return Fail(StrFormat("exec: cannot read standard error: %s", e.what()));
    }
  }

  std::string output;
  std::optional<Error> read_error;
  std::vector<char> buffer(64 * 1024);
  while (true) {
    // Ask for one byte past the limit at most: that byte proves the child
    // wrote too much, and nothing beyond it is ever held.
    const std::size_t room = limit - output.size();
    const std::size_t want = room < buffer.size() ? room + 1 : buffer.size();
    Result<std::size_t> n = s.Read(detail::Pipe::kStdout, std::span<char>(buffer.data(), want));
    if (n && *n == 0) break;
    if (n && *n > room) {
      read_error = Error(StrFormat("exec: standard output larger than %llu bytes",
                                   static_cast<unsigned long long>(limit)));
    } else if (!n) {
      read_error = n.error();
    }
    if (read_error) {
      // The child may block on a pipe we no longer read, or would go on
      // writing; end it and whatever it started.
      (void)Kill();
      break;
    }
    output.append(buffer.data(), *n);
  }
  if (drain.joinable()) drain.join();
  Status waited = Wait();
  if (read_error) return Fail(*read_error);
  if (!waited) return Fail(waited.error());
  return output;
}

Result<std::string> ResolveProgram(const std::string& program) {
  if (program.empty()) return Fail("exec: no command", ErrorKind::kInvalidArgument);
  return detail::FindProgram(program);
}

}  // namespace glent::platform
