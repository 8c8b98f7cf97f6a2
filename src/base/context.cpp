#include "base/context.h"

#include <algorithm>

namespace glent {

// One node of the context tree. A node is done when cancelled or when its
// deadline has passed; cancelling a node cancels its live children. The
// deadline is checked lazily, so no timer thread exists.
struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  bool cancelled = false;
  std::optional<Clock::time_point> deadline;
  std::vector<std::weak_ptr<State>> children;

  // Records a child, first dropping children that no longer exist, so a
  // long-lived parent (the background context) does not grow with every
  // command bound to a child of it.
  void AdoptLocked(const std::shared_ptr<State>& child) {
    std::erase_if(children, [](const std::weak_ptr<State>& w) { return w.expired(); });
    children.push_back(child);
  }

  bool DoneLocked() const { return cancelled || (deadline && Clock::now() >= *deadline); }

  void CancelTree() {
    std::vector<std::shared_ptr<State>> kids;
    {
      std::lock_guard lock(mu);
      if (cancelled) return;
      cancelled = true;
      for (auto& w : children) {
        if (auto k = w.lock()) kids.push_back(std::move(k));
      }
      children.clear();
    }
    cv.notify_all();
    for (auto& k : kids) k->CancelTree();
  }
};

Context Context::Background() { return Context(std::make_shared<State>()); }

Context Context::WithDeadline(const Context& parent, Clock::time_point deadline) {
  auto child = std::make_shared<State>();
  {
    std::lock_guard lock(parent.state_->mu);
    std::optional<Clock::time_point> d = deadline;
    if (parent.state_->deadline) d = std::min(*d, *parent.state_->deadline);
    child->deadline = d;
    if (parent.state_->cancelled) {
      child->cancelled = true;
    } else {
      parent.state_->AdoptLocked(child);
    }
  }
  return Context(std::move(child));
}

Context Context::WithTimeout(const Context& parent, Clock::duration timeout) {
  return WithDeadline(parent, Clock::now() + timeout);
}

Context Context::WithCancel(const Context& parent) {
  auto child = std::make_shared<State>();
  {
    std::lock_guard lock(parent.state_->mu);
    child->deadline = parent.state_->deadline;
    if (parent.state_->cancelled) {
      child->cancelled = true;
    } else {
      parent.state_->AdoptLocked(child);
    }
  }
  return Context(std::move(child));
}

void Context::Cancel() const { state_->CancelTree(); }

bool Context::IsDone() const {
  std::lock_guard lock(state_->mu);
  return state_->DoneLocked();
}

std::optional<std::string> Context::DoneReason() const {
  std::lock_guard lock(state_->mu);
  if (state_->cancelled) return std::string("context canceled");
  if (state_->deadline && Clock::now() >= *state_->deadline) {
    return std::string("context deadline exceeded");
  }
  return std::nullopt;
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  std::lock_guard lock(state_->mu);
  return state_->deadline;
}

bool Context::WaitFor(Clock::duration timeout) const {
  std::unique_lock lock(state_->mu);
  Clock::time_point until = Clock::now() + timeout;
  if (state_->deadline) until = std::min(until, *state_->deadline);
  state_->cv.wait_until(lock, until, [&] { return state_->cancelled; });
  return state_->DoneLocked();
}

void Context::Wait() const {
  std::unique_lock lock(state_->mu);
  if (state_->deadline) {
    state_->cv.wait_until(lock, *state_->deadline, [&] { return state_->cancelled; });
  } else {
    state_->cv.wait(lock, [&] { return state_->cancelled; });
  }
}

}  // namespace glent
