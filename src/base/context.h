// Cancellation context: a deadline and/or an explicit cancel, shared by
// copies. Work bound to a context (a child process, a wait) ends when the
// context is done. Copies refer to the same state; a derived context is done
// when its parent is.
#ifndef GLENT_BASE_CONTEXT_H_
#define GLENT_BASE_CONTEXT_H_

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace glent {

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that is never done.
  static Context Background();
  // A child that is done at `deadline`, when cancelled, or when `parent` is.
  static Context WithDeadline(const Context& parent, Clock::time_point deadline);
  static Context WithTimeout(const Context& parent, Clock::duration timeout);
  static Context WithCancel(const Context& parent);

  // Ends this context (and its children). Idempotent.
  void Cancel() const;
  bool IsDone() const;
  // "context deadline exceeded" or "context canceled" once done, else nullopt.
  std::optional<std::string> DoneReason() const;
  std::optional<Clock::time_point> Deadline() const;
  // Waits until the context is done or `timeout` passes; true when done.
  bool WaitFor(Clock::duration timeout) const;
  void Wait() const;

 private:
  struct State;
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace glent

#endif  // GLENT_BASE_CONTEXT_H_
