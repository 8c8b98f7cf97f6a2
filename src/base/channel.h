// Channel<T>: an unbuffered hand-over point between threads.
//
//   Channel<int> ch;
//   std::thread t([&] { ch.Send(42); });        // blocks until taken
//   std::optional<int> v = ch.Receive();         // 42; nullopt once closed
//
// - Send blocks until a receiver has taken the value and then returns true.
//   It returns false, without delivering, when the channel is closed (before
//   or while it waits) or, for SendUntil, when the deadline passes first. A
//   value is delivered to exactly one receiver or to none.
// - Receive blocks until a sender hands over a value. On a closed channel it
//   returns nullopt at once, and every receiver already waiting is woken
//   with nullopt.
// - Close ends the channel for good; it is idempotent and never blocks for
//   long. Senders that are waiting get false.
// - Select waits on two channels (their element types may differ) and takes
//   one value from whichever is ready first. When both are ready, the
//   channel looked at first alternates from one Select to the next on the
//   same thread, so a channel that always has a value ready cannot keep the
//   other one waiting for more than one round. A closed channel counts as
//   ready (with no value). The two channels must be distinct objects.
// - SetHandOverHook gives a channel a function that runs on each value at
//   the moment a receiver takes it: before the sender's Send returns and
//   before the receiver sees the value. A hand-over point can so stamp a
//   value with state as of its delivery, or record what was delivered
//   before the sender goes on.
//
// A Channel must outlive every call on it; it cannot be copied or moved.
#ifndef GLENT_BASE_CHANNEL_H_
#define GLENT_BASE_CHANNEL_H_

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace glent {

namespace channel_internal {

// One blocked receive (or select). Channels that hold a registration for it
// fire it at most once, under their own lock and then this one.
struct Waiter {
  std::mutex mu;
  std::condition_variable cv;
  bool fired = false;
  int which = -1;       // index of the channel that fired it
  bool closed = false;  // fired by a close rather than a value
};

// Whether this thread's next Select looks at its second channel first.
inline bool NextSelectPrefersSecond() {
  thread_local bool second = true;
  second = !second;
  return second;
}

}  // namespace channel_internal

enum class RecvStatus { kValue, kClosed, kTimeout };

template <typename T>
struct Received {
  RecvStatus status = RecvStatus::kTimeout;
  std::optional<T> value;  // set when status is kValue
};

// Which of the two channels a Select took from.
enum class SelectedFrom { kFirst, kSecond, kTimeout };

template <typename A, typename B>
struct Selected {
  SelectedFrom from = SelectedFrom::kTimeout;
  // The value taken from the winning channel; nullopt when that channel is
  // closed (or on timeout).
  std::optional<A> first;
  std::optional<B> second;
};

template <typename T>
class Channel;

template <typename A, typename B>
Selected<A, B> Select(Channel<A>& a, Channel<B>& b,
                      std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

template <typename T>
class Channel {
 public:
  using Clock = std::chrono::steady_clock;

  Channel() = default;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  ~Channel() { Close(); }

  // Blocks until a receiver takes `value`; false if the channel is closed.
  bool Send(T value) { return SendImpl(std::move(value), std::nullopt); }
  // As Send, but gives up (false, nothing delivered) at `deadline`.
  bool SendUntil(T value, Clock::time_point deadline) {
    return SendImpl(std::move(value), deadline);
  }

  // Blocks until a value arrives; nullopt once the channel is closed.
  std::optional<T> Receive() { return ReceiveImpl(std::nullopt).value; }
  // As Receive, but gives up at `deadline` (status kTimeout).
  Received<T> ReceiveUntil(Clock::time_point deadline) { return ReceiveImpl(deadline); }

  void Close() {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return;
    closed_ = true;
    for (const PendingReceive& r : receivers_) {
      std::lock_guard<std::mutex> wlock(r.waiter->mu);
      if (!r.waiter->fired) {
        r.waiter->fired = true;
        r.waiter->which = r.index;
        r.waiter->closed = true;
        r.waiter->cv.notify_one();
      }
    }
    receivers_.clear();
    for (PendingSend* s : senders_) {
      s->closed = true;
      s->cv.notify_one();
    }
    senders_.clear();
  }

  bool IsClosed() const {
    std::lock_guard<std::mutex> lock(mu_);
    return closed_;
  }

  // Runs `hook` on every value as a receiver takes it (see the top of this
  // file). It runs under the channel's lock: it must be short, must not use
  // this channel, and any lock it takes must never be held by a thread that
  // then waits on this channel. Set it before the channel is first used.
  void SetHandOverHook(std::function<void(T&)> hook) {
    std::lock_guard<std::mutex> lock(mu_);
    hook_ = std::move(hook);
  }

 private:
  template <typename A, typename B>
  friend Selected<A, B> Select(Channel<A>&, Channel<B>&, std::optional<Clock::time_point>);

  struct PendingSend {
    explicit PendingSend(T* v) : value(v) {}
    T* value;
    bool taken = false;
    bool closed = false;
    std::condition_variable cv;  // waited on with mu_
  };
  struct PendingReceive {
    channel_internal::Waiter* waiter;
    int index;
    std::optional<T>* slot;
  };

  bool SendImpl(T value, std::optional<Clock::time_point> deadline) {
    std::unique_lock<std::mutex> lock(mu_);
    if (closed_) return false;
    // Hand the value straight to a waiting receiver, skipping registrations
    // of selects that another channel has already fired.
    while (!receivers_.empty()) {
      PendingReceive r = receivers_.front();
      receivers_.pop_front();
      std::lock_guard<std::mutex> wlock(r.waiter->mu);
      if (r.waiter->fired) continue;
      r.slot->emplace(std::move(value));
      if (hook_) hook_(**r.slot);
      r.waiter->fired = true;
      r.waiter->which = r.index;
      r.waiter->cv.notify_one();
      return true;
    }
    PendingSend pending(&value);
    senders_.push_back(&pending);
    auto done = [&] { return pending.taken || pending.closed; };
    if (deadline) {
      if (!pending.cv.wait_until(lock, *deadline, done)) {
        senders_.erase(std::find(senders_.begin(), senders_.end(), &pending));
        return false;
      }
    } else {
      pending.cv.wait(lock, done);
    }
    // Close and take both remove the entry from senders_.
    return pending.taken;
  }

  // Under mu_: takes the value of the oldest waiting sender, if any.
  bool TakeFromSenderLocked(std::optional<T>& out) {
    if (senders_.empty()) return false;
    PendingSend* s = senders_.front();
    senders_.pop_front();
    out.emplace(std::move(*s->value));
    if (hook_) hook_(*out);
    s->taken = true;
    s->cv.notify_one();
    return true;
  }

  void RegisterLocked(channel_internal::Waiter* w, int index, std::optional<T>* slot) {
    receivers_.push_back(PendingReceive{w, index, slot});
  }

  void UnregisterLocked(channel_internal::Waiter* w) {
    receivers_.erase(std::remove_if(receivers_.begin(), receivers_.end(),
                                    [w](const PendingReceive& r) { return r.waiter == w; }),
                     receivers_.end());
  }

  Received<T> ReceiveImpl(std::optional<Clock::time_point> deadline) {
    Received<T> result;
    channel_internal::Waiter waiter;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (TakeFromSenderLocked(result.value)) {
        result.status = RecvStatus::kValue;
        return result;
      }
      if (closed_) {
        result.status = RecvStatus::kClosed;
        return result;
      }
      RegisterLocked(&waiter, 0, &result.value);
    }
    WaitFor(waiter, deadline);
    std::lock_guard<std::mutex> lock(mu_);
    UnregisterLocked(&waiter);
    // With the registration gone nobody can fire the waiter any more.
    std::lock_guard<std::mutex> wlock(waiter.mu);
    if (!waiter.fired) {
      result.status = RecvStatus::kTimeout;
    } else {
      result.status = waiter.closed ? RecvStatus::kClosed : RecvStatus::kValue;
    }
    return result;
  }

  static void WaitFor(channel_internal::Waiter& w, std::optional<Clock::time_point> deadline) {
    std::unique_lock<std::mutex> wlock(w.mu);
    if (deadline) {
      w.cv.wait_until(wlock, *deadline, [&] { return w.fired; });
    } else {
      w.cv.wait(wlock, [&] { return w.fired; });
    }
  }

  mutable std::mutex mu_;
  bool closed_ = false;
  std::deque<PendingSend*> senders_;
  std::deque<PendingReceive> receivers_;
  std::function<void(T&)> hook_;
};

template <typename A, typename B>
Selected<A, B> Select(Channel<A>& a, Channel<B>& b,
                      std::optional<std::chrono::steady_clock::time_point> deadline) {
  Selected<A, B> result;
  channel_internal::Waiter waiter;
  {
    std::scoped_lock lock(a.mu_, b.mu_);
    auto take_first = [&] { return a.TakeFromSenderLocked(result.first) || a.closed_; };
    auto take_second = [&] { return b.TakeFromSenderLocked(result.second) || b.closed_; };
    if (channel_internal::NextSelectPrefersSecond()) {
      if (take_second()) {
        result.from = SelectedFrom::kSecond;
        return result;
      }
      if (take_first()) {
        result.from = SelectedFrom::kFirst;
        return result;
      }
    } else {
      if (take_first()) {
        result.from = SelectedFrom::kFirst;
        return result;
      }
      if (take_second()) {
        result.from = SelectedFrom::kSecond;
        return result;
      }
    }
    a.RegisterLocked(&waiter, 0, &result.first);
    b.RegisterLocked(&waiter, 1, &result.second);
  }
  Channel<A>::WaitFor(waiter, deadline);
  std::scoped_lock lock(a.mu_, b.mu_);
  a.UnregisterLocked(&waiter);
  b.UnregisterLocked(&waiter);
  std::lock_guard<std::mutex> wlock(waiter.mu);
  if (!waiter.fired) {
    result.from = SelectedFrom::kTimeout;
  } else {
    result.from = waiter.which == 0 ? SelectedFrom::kFirst : SelectedFrom::kSecond;
  }
  return result;
}

}  // namespace glent

#endif  // GLENT_BASE_CHANNEL_H_
