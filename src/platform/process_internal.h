// The backend half of Command: one started child process. process.cpp holds
// everything both systems share (argument checks, program lookup, the
// context watcher, the order of wait, kill and reap, error texts);
// process_posix.cpp and process_win.cpp each define Child for their system.
// Internal to the platform package.
#ifndef GLENT_PLATFORM_PROCESS_INTERNAL_H_
#define GLENT_PLATFORM_PROCESS_INTERNAL_H_

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/process.h"

namespace glent::platform::detail {

struct SpawnParams {
  std::string program;  // as the caller gave it: names the program in errors
  std::string path;     // what program lookup found (a Windows path text)
  const std::vector<std::string>* args = nullptr;  // arguments after the program
  std::string command_line;                        // the checked Windows command line
  StdStream in = StdStream::kNull;
  StdStream out = StdStream::kNull;
  StdStream err = StdStream::kNull;
  std::string dir;               // working directory; empty keeps ours
  bool end_with_parent = false;  // Command::SetEndWithParent
};

enum class Pipe { kStdout, kStderr };

// The file to run for `program`, by program lookup (lookpath.h). The host
// backend takes a host path ("/usr/bin/x") as it is: host programs carry no
// Windows extension for the lookup to find.
Result<std::string> FindProgram(const std::string& program);

// Not thread-safe on its own: Command serialises the calls as described.
class Child {
 public:
  static Result<std::unique_ptr<Child>> Spawn(const SpawnParams& params);
  // Closes what is still open. Kills nothing itself; with end_with_parent,
  // closing the job handle (Windows) or the watchdog's pipe (host) ends
  // whatever of the tree still runs.
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  long pid() const;
  // One read from a pipe; 0 at end of stream, after which the parent's end
  // is closed. One reader per pipe at a time.
  Result<std::size_t> Read(Pipe pipe, std::span<char> buffer);
  // Blocks until the process has ended, without releasing its identity:
  // until Release, Terminate cannot reach another process by mistake.
  void AwaitExit();
  // Collects the end state once AwaitExit has returned: success, or "exit
  // status N" / "signal: NAME" of kind kExitStatus. After this, Terminate
  // must not be called.
  Status Release();
  // Forced end of the process and of what it started (its process group on
  // the host, its job object on Windows). Valid only before Release.
  Status Terminate();
  // The owner goes away without Release: make sure the process is reaped
  // eventually without waiting for it here.
  void Abandon();

 private:
  struct Rep;
  explicit Child(std::unique_ptr<Rep> rep);
  std::unique_ptr<Rep> rep_;
};

}  // namespace glent::platform::detail

#endif  // GLENT_PLATFORM_PROCESS_INTERNAL_H_
