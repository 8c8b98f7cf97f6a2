#include "internal/telemetry/send_queue.h"

#include <exception>
#include <thread>
#include <utility>

namespace glent::telemetry {

SendQueue::SendQueue(std::size_t capacity, int senders, SendFn send)
    : capacity_(capacity), max_senders_(senders), send_(send) {}

bool SendQueue::Push(Message message) {
  std::unique_lock lock(mu_);
  if (queue_.size() >= capacity_) return false;
  queue_.push_back(std::move(message));
  // More messages than idle senders (some may be woken already but not yet
  // have taken theirs): one more sender, while the set is not full.
  if (queue_.size() > static_cast<std::size_t>(waiting_) && started_ < max_senders_) {
    try {
      // Started under the lock, so two callers cannot both start the last one.
      std::thread([this] { Serve(); }).detach();
      ++started_;
    } catch (const std::exception&) {
      // No thread to be had. A running sender still takes the message; with
      // none, nobody would, so it is dropped now.
      if (started_ == 0) {
        queue_.pop_back();
        return false;
      }
    }
  }
  lock.unlock();
  work_.notify_one();
  return true;
}

bool SendQueue::Full() {
  std::lock_guard lock(mu_);
  return queue_.size() >= capacity_;
}

bool SendQueue::WaitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return idle_.wait_for(lock, timeout, [&] { return queue_.empty() && busy_ == 0; });
}

void SendQueue::Serve() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++waiting_;
    work_.wait(lock, [&] { return !queue_.empty(); });
    --waiting_;
    Message message = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
    lock.unlock();
    send_(std::move(message));
    lock.lock();
    --busy_;
    if (queue_.empty() && busy_ == 0) idle_.notify_all();
  }
}

}  // namespace glent::telemetry
