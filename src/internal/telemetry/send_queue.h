// A bounded queue of telemetry messages served by a small fixed set of
// sender threads. A peer that never answers can hold every sender, but the
// threads, the sends in flight and the messages waiting stay bounded: a
// message that finds the queue full is dropped, as a failed send would be.
#ifndef GLENT_INTERNAL_TELEMETRY_SEND_QUEUE_H_
#define GLENT_INTERNAL_TELEMETRY_SEND_QUEUE_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

#include "internal/telemetry/telemetry_internal.h"

namespace glent::telemetry {

class SendQueue {
 public:
  // Performs one send on a sender thread. It must not throw.
  using SendFn = void (*)(Message message);

  // Senders are started on demand, up to `senders`; none before the first
  // message. The queue is meant to live until the process ends: its threads
  // are detached and use it to the end.
  SendQueue(std::size_t capacity, int senders, SendFn send);
  SendQueue(const SendQueue&) = delete;
  SendQueue& operator=(const SendQueue&) = delete;

  // Queues the message for the next free sender and returns at once. False
  // (and the message dropped) when the queue is full, or when there is no
  // sender and none could be started.
  bool Push(Message message);

  // True when a message pushed now would find the queue full (it may have
  // room again a moment later).
  bool Full();

  // Waits until no message waits and no sender is busy, at most `timeout`.
  bool WaitIdle(std::chrono::milliseconds timeout);

 private:
  void Serve();

  const std::size_t capacity_;
  const int max_senders_;
  const SendFn send_;

  std::mutex mu_;
  std::condition_variable work_;  // a message was queued
  std::condition_variable idle_;  // the queue ran empty with no sender busy
  std::deque<Message> queue_;
  int started_ = 0;  // sender threads started
  int waiting_ = 0;  // senders waiting for a message
  int busy_ = 0;     // senders inside a send
};

}  // namespace glent::telemetry

#endif  // GLENT_INTERNAL_TELEMETRY_SEND_QUEUE_H_
