// Process execution without a shell: prepare a command (program and argument
// list), bind it to a Context whose end kills the process, connect its
// standard streams, start, wait, or run it to completion collecting its
// standard output. Windows (process_win.cpp): CreateProcessW with a command
// line quoted so CommandLineToArgvW and the C runtime give every argument
// back exactly, the child in a job object of its own. Host
// (process_posix.cpp): posix_spawn over the mapped drive, the child leading
// its own process group. Either way a kill ends the child and everything it
// started.
//
// Threads: after Start, Wait (or AwaitExit), Kill, Pid and one reader per
// pipe may run on different threads at once (a window's owner kills while a
// task waits).
// A command bound to a context keeps one watcher thread from Start until
// Wait returns (or the command is destroyed); nothing else runs behind the
// caller's back.
#ifndef GLENT_PLATFORM_PROCESS_H_
#define GLENT_PLATFORM_PROCESS_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace glent::platform {

enum class StdStream {
  kInherit,  // the parent's stream
  kNull,     // the null device
  kPipe,     // a pipe the caller reads (ReadStdout / ReadStderr)
};

class Command {
 public:
  // `program` is resolved by LookPath (lookpath.h) when the command is
  // started; a path without extension runs the ".exe" file. On the host a
  // host path ("/usr/bin/x") is run as it is. A bare name that lookup finds
  // only through the current directory is refused, never run.
  Command(std::string program, std::vector<std::string> args);
  Command(Context context, std::string program, std::vector<std::string> args);
  Command(Command&&) noexcept;
  Command& operator=(Command&&) noexcept;
  // Kills nothing (unless SetEndWithParent was set): a started, unwaited
  // child is left to run (and is still reaped once it ends).
  ~Command();

  const std::string& program() const;
  const std::vector<std::string>& args() const;

  void SetStdin(StdStream mode);   // kInherit or kNull (default kNull); kPipe fails Start
  void SetStdout(StdStream mode);  // default kNull
  void SetStderr(StdStream mode);  // default kNull
  void SetWorkingDirectory(std::string dir);
  // When the process ends, Wait also ends whatever it started that still
  // runs (its process group on the host, its job on Windows), before the
  // process is reaped so the group id cannot have passed to anyone else.
  // For a supervisor whose children must not outlive it. A descendant that
  // left the group (setsid) or broke away from the job is not reached.
  void SetEndTreeOnExit(bool end);
  // The child and everything it starts end when this process ends, however
  // it ends (a crash or a forced kill included), and when this Command is
  // destroyed: unlike a plain Command, whose destruction kills nothing, a
  // Command with this option ends whatever of the tree still runs when it
  // goes away (after Wait, that is what the child left running). For a
  // supervisor whose children must never be orphaned. Windows: the child's
  // job kills on close (JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE) and only this
  // Command holds the job's handle; if the job cannot be set up, Start
  // fails rather than run the child without the guarantee. Host: a small
  // watchdog process, forked before the child, leads the process group the
  // child starts in and kills that group once this process's end of a pipe
  // closes; the group's id stays pinned by the watchdog for as long as the
  // Command lives. As with SetEndTreeOnExit, a descendant that left the
  // group (setsid) or broke away from the job is not reached.
  void SetEndWithParent(bool end);

  // Fails, naming the program, when it cannot be found or started; fails
  // with kInvalidArgument for arguments that no Windows command line can
  // carry (a NUL, invalid UTF-8, over 32766 UTF-16 units in all), on both
  // systems alike; fails with the context's reason when it has ended already.
  Status Start();
  // Process id once started.
  std::optional<long> Pid() const;
  // Reads from the child's standard output or error pipe (kPipe). Returns 0
  // bytes at end of stream. A pipe must be read to its end while the child
  // runs, or the child stops once the pipe is full.
  Result<std::size_t> ReadStdout(std::span<char> buffer);
  Result<std::size_t> ReadStderr(std::span<char> buffer);
  // Blocks until the process has ended, without reaping it: until Wait,
  // its process id (on the host also its group id) stays ours and cannot
  // pass to another process, so a program that was handed the id (a
  // TASKKILL) cannot reach a stranger. Wait must still be called, after
  // this and on the same thread; a command never started returns at once.
  void AwaitExit();
  // Waits for the end and reaps the process; once only. A non-zero exit
  // gives "exit status N" (kExitStatus; on the host an end by a signal gives
  // "signal: killed" and the like). A process killed because its context
  // ended gives the context's reason, "context deadline exceeded" or
  // "context canceled" (kDeadlineExceeded), whatever its exit status. Either
  // way the process has ended and the watcher thread is gone on return.
  Status Wait();
  // Forced end of the process and everything it started (its process group
  // on the host, its job on Windows). On Windows it returns once they have
  // all gone, and with them their open files (5 s at most). After Wait has
  // reaped it: "exec: process already finished" (kProcessFinished), and
  // nothing is signalled.
  Status Kill();
  // Start with standard output as a pipe, collect it, and Wait. At most
  // `limit` bytes are kept: a child that writes more is killed, with
  // everything it started, and the call fails with "exec: standard output
  // larger than N bytes", so a runaway child costs no more memory than the
  // limit. A standard-error pipe is read alongside and thrown away, so a
  // child that writes much to it cannot stall.
  Result<std::string> Output(std::size_t limit = kDefaultOutputLimit);

  // The programs whose output the agent collects answer with a few lines;
  // a mebibyte is far above any of them and still nothing to hold.
  static constexpr std::size_t kDefaultOutputLimit = 1024 * 1024;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The file that Start would run for `program`: program lookup's answer
// (lookpath.h), or on the host a host path as it is. Fails as Start would
// when there is none.
Result<std::string> ResolveProgram(const std::string& program);

}  // namespace glent::platform

#endif  // GLENT_PLATFORM_PROCESS_H_
