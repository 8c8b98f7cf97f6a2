#include "base/channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace glent {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(ChannelTest, SendWaitsUntilTheValueIsTaken) {
  Channel<std::string> ch;
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    EXPECT_TRUE(ch.Send("hello"));
    sent = true;
  });
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(sent.load());  // nobody has received yet
  EXPECT_EQ(ch.Receive(), "hello");
  sender.join();
  EXPECT_TRUE(sent.load());

  // The other way round: a waiting receiver gets the value handed over.
  auto got = std::async(std::launch::async, [&] { return ch.Receive(); });
  std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(ch.Send("world"));
  EXPECT_EQ(got.get(), "world");
}

TEST(ChannelTest, CloseRefusesSendsAndEndsReceivesAtOnce) {
  Channel<int> ch;
  ch.Close();
  ch.Close();  // idempotent
  EXPECT_TRUE(ch.IsClosed());
  EXPECT_FALSE(ch.Send(1));
  EXPECT_EQ(ch.Receive(), std::nullopt);
  EXPECT_EQ(ch.ReceiveUntil(Clock::now() + 1h).status, RecvStatus::kClosed);
  Channel<bool> other;
  auto sel = Select(ch, other);
  EXPECT_EQ(sel.from, SelectedFrom::kFirst);
  EXPECT_EQ(sel.first, std::nullopt);
}

TEST(ChannelTest, CloseWakesEveryWaiter) {
  Channel<int> ch;
  Channel<int> quiet;
  constexpr int kEach = 6;
  std::vector<std::future<bool>> senders;
  std::vector<std::future<std::optional<int>>> receivers;
  std::vector<std::future<SelectedFrom>> selects;
  // Senders wait on `ch` with nobody receiving; receivers and selects wait
  // on `quiet`, which nobody sends on, and on `ch` through the selects.
  for (int i = 0; i < kEach; ++i) {
    senders.push_back(std::async(std::launch::async, [&, i] { return ch.Send(i); }));
    receivers.push_back(std::async(std::launch::async, [&] { return quiet.Receive(); }));
  }
  std::this_thread::sleep_for(30ms);
  // Selects that start now find waiting senders on `ch`; drain those first
  // so the selects below really block.
  ch.Close();
  for (auto& s : senders) EXPECT_FALSE(s.get());
  Channel<int> a;
  Channel<int> b;
  for (int i = 0; i < kEach; ++i) {
    selects.push_back(std::async(std::launch::async, [&] { return Select(a, b).from; }));
  }
  std::this_thread::sleep_for(30ms);
  quiet.Close();
  for (auto& r : receivers) EXPECT_EQ(r.get(), std::nullopt);
  b.Close();
  for (auto& s : selects) EXPECT_EQ(s.get(), SelectedFrom::kSecond);
}

TEST(ChannelTest, DeadlinesGiveUpWithoutDelivering) {
  Channel<int> ch;
  EXPECT_FALSE(ch.SendUntil(7, Clock::now() + 10ms));
  EXPECT_EQ(ch.ReceiveUntil(Clock::now() + 10ms).status, RecvStatus::kTimeout);
  Channel<bool> other;
  EXPECT_EQ(Select(ch, other, Clock::now() + 10ms).from, SelectedFrom::kTimeout);
  // The timed-out send left nothing behind, and the timed-out waits left no
  // registration that could swallow the next value.
  auto got = std::async(std::launch::async, [&] { return ch.ReceiveUntil(Clock::now() + 5s); });
  EXPECT_TRUE(ch.Send(8));
  Received<int> r = got.get();
  EXPECT_EQ(r.status, RecvStatus::kValue);
  EXPECT_EQ(r.value, 8);
}

// Many senders and receivers, some with short deadlines: every value that a
// send reports as delivered is received exactly once, and no other value.
TEST(ChannelTest, NoValueLostOrDuplicatedUnderContention) {
  Channel<int> ch;
  constexpr int kSenders = 6;
  constexpr int kPerSender = 3000;
  std::vector<std::vector<int>> delivered(kSenders);
  std::vector<std::vector<int>> received(4);
  std::vector<std::thread> threads;
  for (int s = 0; s < kSenders; ++s) {
    threads.emplace_back([&, s] {
      for (int i = 0; i < kPerSender; ++i) {
        int v = s * kPerSender + i;
        bool ok = (i % 3 == 0) ? ch.SendUntil(v, Clock::now() + 50us) : ch.Send(v);
        if (ok) delivered[s].push_back(v);
      }
    });
  }
  std::vector<std::thread> receivers;
  for (int r = 0; r < 4; ++r) {
    receivers.emplace_back([&, r] {
      for (int n = 0;; ++n) {
        if (n % 2 == 0) {
          Received<int> got = ch.ReceiveUntil(Clock::now() + 100us);
          if (got.status == RecvStatus::kValue) received[r].push_back(*got.value);
          if (got.status == RecvStatus::kClosed) return;
        } else {
          std::optional<int> got = ch.Receive();
          if (!got) return;
          received[r].push_back(*got);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  ch.Close();
  for (auto& t : receivers) t.join();
  std::map<int, int> count;
  size_t sent_total = 0;
  for (auto& d : delivered) {
    sent_total += d.size();
    for (int v : d) count[v] += 1;
  }
  for (auto& r : received) {
    for (int v : r) count[v] -= 1;
  }
  EXPECT_GT(sent_total, kSenders * kPerSender / 2u);
  for (auto& [v, c] : count) ASSERT_EQ(c, 0) << "value " << v;
}

// Selects competing with plain receivers across two channels of different
// types: each value arrives once, on the side it was sent on.
TEST(ChannelTest, SelectTakesEachValueOnceFromEitherChannel) {
  Channel<int> ints;
  Channel<std::string> texts;
  constexpr int kN = 2000;
  std::thread int_sender([&] {
    for (int i = 0; i < kN; ++i) ASSERT_TRUE(ints.Send(i));
  });
  std::thread text_sender([&] {
    for (int i = 0; i < kN; ++i) ASSERT_TRUE(texts.Send(std::to_string(i)));
  });
  std::mutex mu;
  std::vector<int> got_ints;
  std::vector<int> got_texts;
  std::vector<std::thread> takers;
  for (int t = 0; t < 3; ++t) {
    takers.emplace_back([&, t] {
      for (;;) {
        if (t == 2) {
          // A plain receiver on one side races the selects.
          std::optional<int> v = ints.Receive();
          if (!v) return;
          std::lock_guard<std::mutex> lock(mu);
          got_ints.push_back(*v);
          continue;
        }
        auto sel = Select(ints, texts, Clock::now() + 200us);
        std::lock_guard<std::mutex> lock(mu);
        if (sel.from == SelectedFrom::kFirst) {
          if (!sel.first) return;
          EXPECT_FALSE(sel.second.has_value());
          got_ints.push_back(*sel.first);
        } else if (sel.from == SelectedFrom::kSecond) {
          if (!sel.second) return;
          EXPECT_FALSE(sel.first.has_value());
          got_texts.push_back(std::stoi(*sel.second));
        }
      }
    });
  }
  int_sender.join();
  text_sender.join();
  ints.Close();
  texts.Close();
  for (auto& t : takers) t.join();
  std::sort(got_ints.begin(), got_ints.end());
  std::sort(got_texts.begin(), got_texts.end());
  ASSERT_EQ(got_ints.size(), static_cast<size_t>(kN));
  ASSERT_EQ(got_texts.size(), static_cast<size_t>(kN));
  for (int i = 0; i < kN; ++i) {
    ASSERT_EQ(got_ints[i], i);
    ASSERT_EQ(got_texts[i], i);
  }
}

// With both channels ready, consecutive selects on one thread take from
// each in turn: a channel that is always ready cannot hide the other one.
TEST(ChannelTest, SelectAlternatesBetweenTwoReadyChannels) {
  // Closed channels are ready for ever.
  Channel<int> a;
  Channel<int> b;
  a.Close();
  b.Close();
  SelectedFrom last = Select(a, b).from;
  for (int i = 0; i < 9; ++i) {
    const SelectedFrom from = Select(a, b).from;
    ASSERT_NE(from, SelectedFrom::kTimeout);
    EXPECT_NE(from, last) << "select " << i + 1;
    last = from;
  }
}

// The hand-over hook sees every value as it is taken, whichever side came
// first and through Select as well, and has run before Send returns and
// before the receiver sees the value.
TEST(ChannelTest, HandOverHookRunsBeforeEitherSideGoesOn) {
  Channel<int> ch;
  std::atomic<int> hooked{0};
  ch.SetHandOverHook([&](int& v) {
    v += 100;
    ++hooked;
  });
  // The receiver waits first: the sender's thread hands the value over.
  auto got = std::async(std::launch::async, [&] { return ch.Receive(); });
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(ch.Send(1));
  EXPECT_EQ(hooked.load(), 1);
  EXPECT_EQ(got.get(), 101);

  // The sender waits first: the receiver's thread takes the value.
  std::atomic<int> hooked_when_sent{-1};
  std::thread sender([&] {
    EXPECT_TRUE(ch.Send(2));
    hooked_when_sent = hooked.load();
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ch.Receive(), 102);
  sender.join();
  EXPECT_EQ(hooked_when_sent.load(), 2);

  // Through a select.
  Channel<bool> other;
  std::thread select_sender([&] { EXPECT_TRUE(ch.Send(3)); });
  std::this_thread::sleep_for(20ms);
  auto sel = Select(other, ch, Clock::now() + 5s);
  select_sender.join();
  EXPECT_EQ(sel.second, 103);
  EXPECT_EQ(hooked.load(), 3);
}

// Two threads that each select over the same pair and send on it in turns
// (the control loop's pattern) keep going without deadlock.
TEST(ChannelTest, PingPongThroughSelectDoesNotDeadlock) {
  Channel<int> ping;
  Channel<int> pong;
  constexpr int kRounds = 2000;
  std::thread other([&] {
    for (int i = 0; i < kRounds; ++i) {
      auto sel = Select(ping, pong);
      ASSERT_EQ(sel.from, SelectedFrom::kFirst);
      ASSERT_EQ(sel.first, i);
      ASSERT_TRUE(pong.Send(i + 1));
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    ASSERT_TRUE(ping.Send(i));
    ASSERT_EQ(pong.Receive(), i + 1);
  }
  other.join();
}

}  // namespace
}  // namespace glent
