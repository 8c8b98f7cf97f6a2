// The control loop against fake wrapper queues and a scripted supervision
// task: the reports and their order, the controls, and the stop sequence.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "internal/service/service.h"

namespace glent::service {
namespace {

using namespace std::chrono_literals;
using platform::ChangeRequest;
using platform::EventType;
using platform::ExecuteResult;
using platform::ServiceStatus;
using Clock = std::chrono::steady_clock;

class RecordingWriter : public EventWriter {
 public:
  void Write(EventType type, std::string_view message) override {
    std::lock_guard<std::mutex> lock(mu_);
    events_.emplace_back(type, std::string(message));
  }
  std::vector<std::pair<EventType, std::string>> events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<EventType, std::string>> events_;
};

ServiceStatus St(std::uint32_t state, std::uint32_t accepts) {
  ServiceStatus s;
  s.state = state;
  s.accepts = accepts;
  return s;
}

const ServiceStatus kStartPending = St(2, 0);
const ServiceStatus kRunning = St(4, 7);
const ServiceStatus kPaused = St(7, 7);
const ServiceStatus kStopPending = St(3, 0);

// What the scripted supervision task saw.
struct SupervisionLog {
  std::atomic<int> kills{0};
  std::atomic<bool> kill_channel_closed{false};
};

class LoopTest : public ::testing::Test {
 protected:
  ~LoopTest() override {
    // Never leave Execute blocked on a report nobody takes.
    status_.Close();
    requests_.Close();
    if (result_.valid()) result_.wait();
  }

  void Start(GlentService::Supervisor supervisor, StopBounds bounds = {}) {
    service_ = std::make_unique<GlentService>(elog_, std::move(supervisor), bounds);
    result_ = std::async(std::launch::async,
                         [this] { return service_->Execute({"Glent"}, requests_, status_); });
  }

  ServiceStatus Next() {
    Received<ServiceStatus> got = status_.ReceiveUntil(Clock::now() + 5s);
    EXPECT_EQ(got.status, RecvStatus::kValue);
    return got.value.value_or(ServiceStatus{});
  }

  bool NoReportFor(std::chrono::milliseconds wait) {
    return status_.ReceiveUntil(Clock::now() + wait).status == RecvStatus::kTimeout;
  }

  void Control(std::uint32_t command, ServiceStatus current = {}) {
    ChangeRequest request;
    request.command = command;
    request.current_status = current;
    ASSERT_TRUE(requests_.SendUntil(request, Clock::now() + 5s));
  }

  void ExpectReturnedFalseAndZero() {
    ASSERT_EQ(result_.wait_for(5s), std::future_status::ready);
    ExecuteResult r = result_.get();
    EXPECT_FALSE(r.service_specific);
    EXPECT_EQ(r.exit_code, 0u);
  }

  // Sends the started report, takes the kill, sends `extra_true` stray
  // started reports and then the ended report.
  GlentService::Supervisor Obedient(int extra_true = 0) {
    return [this, extra_true](StateChannel state, KillChannel kill) {
      state->Send(true);
      if (kill->Receive()) {
        ++log_.kills;
        for (int i = 0; i < extra_true; ++i) state->Send(true);
      } else {
        log_.kill_channel_closed = true;
      }
      state->Send(false);
    };
  }

  std::shared_ptr<RecordingWriter> elog_ = std::make_shared<RecordingWriter>();
  Channel<ChangeRequest> requests_;
  Channel<ServiceStatus> status_;
  std::unique_ptr<GlentService> service_;
  std::future<ExecuteResult> result_;
  SupervisionLog log_;
};

TEST_F(LoopTest, StartGivesTwoReportsBeforeAnyControlAndStopOrShutdownKills) {
  // Stop and shutdown, each while running and while paused.
  struct Case {
    std::uint32_t control;
    bool paused;
  };
  for (Case c : {Case{platform::kControlStop, false}, Case{platform::kControlStop, true},
                 Case{platform::kControlShutdown, false}, Case{platform::kControlShutdown, true}}) {
    SCOPED_TRACE(testing::Message() << "control " << c.control << " paused " << c.paused);
    log_.kills = 0;
    Start(Obedient());
    EXPECT_EQ(Next(), kStartPending);
    EXPECT_EQ(Next(), kRunning);
    EXPECT_TRUE(NoReportFor(20ms));
    if (c.paused) {
      Control(platform::kControlPause, kRunning);
      EXPECT_EQ(Next(), kPaused);
    }
    Control(c.control, c.paused ? kPaused : kRunning);
    EXPECT_EQ(Next(), kStopPending);
    ExpectReturnedFalseAndZero();
    EXPECT_EQ(log_.kills.load(), 1);
    EXPECT_TRUE(elog_->events().empty());
  }
}

TEST_F(LoopTest, InterrogateReportsTheCurrentStatusTwice100msApart) {
  Start(Obedient());
  EXPECT_EQ(Next(), kStartPending);
  EXPECT_EQ(Next(), kRunning);
  ServiceStatus current = kRunning;
  current.checkpoint = 9;  // whatever the wrapper passed on comes back as it is
  Control(platform::kControlInterrogate, current);
  EXPECT_EQ(Next(), current);
  const auto first = Clock::now();
  EXPECT_EQ(Next(), current);
  EXPECT_GE(Clock::now() - first, 90ms);
  Control(platform::kControlStop, kRunning);
  EXPECT_EQ(Next(), kStopPending);
  ExpectReturnedFalseAndZero();
}

TEST_F(LoopTest, PauseAndContinueOnlyChangeTheReport) {
  Start(Obedient());
  EXPECT_EQ(Next(), kStartPending);
  EXPECT_EQ(Next(), kRunning);
  Control(platform::kControlPause, kRunning);
  EXPECT_EQ(Next(), kPaused);
  Control(platform::kControlContinue, kPaused);
  EXPECT_EQ(Next(), kRunning);
  EXPECT_EQ(log_.kills.load(), 0);
  Control(platform::kControlStop, kRunning);
  EXPECT_EQ(Next(), kStopPending);
  ExpectReturnedFalseAndZero();
}

TEST_F(LoopTest, OverseerEndingOrFailingStopsTheServiceWithoutAKill) {
  // Ends after starting: the kill task finds its channel closed on the way out.
  std::atomic<bool> saw_closed_kill{false};
  Start([&](StateChannel state, KillChannel kill) {
    state->Send(true);
    state->Send(false);
    saw_closed_kill = !kill->Receive().has_value();
  });
  EXPECT_EQ(Next(), kStartPending);
  EXPECT_EQ(Next(), kRunning);
  EXPECT_EQ(Next(), kStopPending);
  ExpectReturnedFalseAndZero();
  EXPECT_TRUE(saw_closed_kill.load());

  // Fails to start: the ended report comes first.
  Start([](StateChannel state, KillChannel) { state->Send(false); });
  EXPECT_EQ(Next(), kStartPending);
  EXPECT_EQ(Next(), kStopPending);
  ExpectReturnedFalseAndZero();
}

// The wrapper going away (its end of the request queue closed) is a stop
// without reports: overseer must not outlive the service.
TEST_F(LoopTest, WrapperGoingAwayKillsOverseerAndReturns) {
  Start(Obedient());
  EXPECT_EQ(Next(), kStartPending);
  EXPECT_EQ(Next(), kRunning);
  requests_.Close();
  ExpectReturnedFalseAndZero();
  EXPECT_EQ(log_.kills.load(), 1);
  EXPECT_TRUE(elog_->events().empty());
}

// A stop that begins before the loop has taken the started report (the
// wrapper going away during START_PENDING): no kill task exists until that
// report is taken, so the loop must take it first. overseer started is
// killed at once, one that failed to start needs no kill, and neither waits
// out the stop bound. The task sends its first report only once the loop is
// inside the stop: a stop control stands in for the wrapper going away
// where that order must be exact, as its STOP_PENDING report shows it.
class EarlyStopTest : public LoopTest {
 protected:
  // A task that waits for `go` before its first report, then starts
  // overseer (obedient) or fails to.
  GlentService::Supervisor Held(bool overseer_starts) {
    return [this, overseer_starts, obedient = Obedient()](StateChannel state, KillChannel kill) {
      go_.get_future().wait();
      if (overseer_starts) {
        obedient(state, kill);
      } else {
        state->Send(false);
      }
    };
  }

  // Lets the task report and expects the loop to end the stop promptly.
  void ExpectPromptEnd(int kills) {
    const auto stop = Clock::now();
    go_.set_value();
    ExpectReturnedFalseAndZero();
    EXPECT_LT(Clock::now() - stop, 900ms);
    EXPECT_EQ(log_.kills.load(), kills);
    EXPECT_TRUE(elog_->events().empty());
  }

  std::promise<void> go_;
  const StopBounds bounds_{1s, 2s};
};

TEST_F(EarlyStopTest, StopControlBeforeTheStartedReport) {
  for (bool overseer_starts : {true, false}) {
    SCOPED_TRACE(overseer_starts ? "overseer starts" : "overseer fails to start");
    log_.kills = 0;
    go_ = {};
    Start(Held(overseer_starts), bounds_);
    EXPECT_EQ(Next(), kStartPending);
    Control(platform::kControlStop, kStartPending);
    EXPECT_EQ(Next(), kStopPending);
    ExpectPromptEnd(overseer_starts ? 1 : 0);
  }
}

TEST_F(EarlyStopTest, WrapperGoneBeforeTheStartedReport) {
  Start(Held(true), bounds_);
  EXPECT_EQ(Next(), kStartPending);
  requests_.Close();
  std::this_thread::sleep_for(50ms);  // the loop turns to its stop
  ExpectPromptEnd(1);
}

// Interrogates that keep coming cannot hold back overseer's ended report:
// once it waits, the loop takes it within two rounds.
TEST_F(LoopTest, StreamOfInterrogatesCannotDelayTheEndedReport) {
  std::promise<void> end_overseer;
  std::shared_future<void> ended = end_overseer.get_future().share();
  Start([ended](StateChannel state, KillChannel kill) {
    state->Send(true);
    ended.wait();
    state->Send(false);
    kill->Receive();
  });
  EXPECT_EQ(Next(), kStartPending);
  EXPECT_EQ(Next(), kRunning);
  // One interrogate always waiting: the next is queued while the loop
  // answers the last (it sleeps 100 ms between its two reports).
  std::atomic<bool> stop_sending{false};
  std::thread sender([&] {
    ChangeRequest interrogate;
    interrogate.command = platform::kControlInterrogate;
    interrogate.current_status = kRunning;
    while (!stop_sending && requests_.SendUntil(interrogate, Clock::now() + 1s)) {
    }
  });
  EXPECT_EQ(Next(), kRunning);  // the first interrogate is being answered
  end_overseer.set_value();
  EXPECT_EQ(Next(), kRunning);
  int answered_after_end = 0;
  ServiceStatus report = Next();
  for (; report == kRunning && answered_after_end < 20; report = Next()) {
    EXPECT_EQ(Next(), kRunning);  // the interrogate's second report
    ++answered_after_end;
  }
  stop_sending = true;
  // Without alternation, every select would find an interrogate first.
  EXPECT_LE(answered_after_end, 2);
  EXPECT_EQ(report, kStopPending);
  // On failure, drain until the loop gets to the ended report and returns.
  for (int i = 0; i < 50 && !(report == kStopPending); ++i) report = Next();
  ExpectReturnedFalseAndZero();
  sender.join();
}

TEST_F(LoopTest, UnknownControlIsLoggedWithTheWholeRequestAndChangesNothing) {
  Start(Obedient());
  EXPECT_EQ(Next(), kStartPending);
  EXPECT_EQ(Next(), kRunning);
  ChangeRequest request;
  request.command = 200;
  request.event_type = 3;
  request.event_data = 12345;
  request.current_status = kRunning;
  request.current_status.process_id = 77;
  request.context = 5;
  ASSERT_TRUE(requests_.SendUntil(request, Clock::now() + 5s));
  EXPECT_TRUE(NoReportFor(50ms));
  auto events = elog_->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, EventType::kError);
  EXPECT_EQ(events[0].second, "unexpected control request #{200 3 12345 {4 7 0 0 77 0 0} 5}");
  Control(platform::kControlStop, kRunning);
  EXPECT_EQ(Next(), kStopPending);
  ExpectReturnedFalseAndZero();
}

TEST_F(LoopTest, StrayStartedReportsDuringStopAreLoggedAndTheWaitGoesOn) {
  Start(Obedient(/*extra_true=*/2));
  EXPECT_EQ(Next(), kStartPending);
  EXPECT_EQ(Next(), kRunning);
  Control(platform::kControlStop, kRunning);
  EXPECT_EQ(Next(), kStopPending);
  ExpectReturnedFalseAndZero();
  auto events = elog_->events();
  ASSERT_EQ(events.size(), 2u);
  for (auto& e : events) {
    EXPECT_EQ(e.first, EventType::kError);
    EXPECT_EQ(e.second, "Tried to kill overseer but the state returned true");
  }
}

TEST_F(LoopTest, StopGivesUpAfterItsBoundWhenOverseerNeverEnds) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Owned by the task as well: the service leaves that task behind (detached),
  // so what it touches after telling us it is done must not be ours to free.
  auto late_send_delivered = std::make_shared<std::atomic<bool>>(true);
  auto supervision_done = std::make_shared<std::promise<void>>();
  std::future<void> supervision_finished = supervision_done->get_future();
  Start(
      [released, late_send_delivered, supervision_done](StateChannel state, KillChannel kill) {
        state->Send(true);
        kill->Receive();
        released.wait();  // a wait for overseer that never ends
        *late_send_delivered = state->Send(false);
        supervision_done->set_value();
      },
      StopBounds{50ms, 150ms});
  EXPECT_EQ(Next(), kStartPending);
  EXPECT_EQ(Next(), kRunning);
  Control(platform::kControlStop, kRunning);
  EXPECT_EQ(Next(), kStopPending);
  ExpectReturnedFalseAndZero();
  auto events = elog_->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second,
            "overseer did not end within 150 ms of the stop request; stopping the service "
            "without waiting for it");
  // The task left behind finds its channel closed instead of blocking.
  release.set_value();
  supervision_finished.wait();
  EXPECT_FALSE(late_send_delivered->load());
  // Let the task finish ending (its copy of the callable goes last), so the
  // process never exits under a thread that is still running.
  for (int i = 0; i < 500 && late_send_delivered.use_count() > 1; ++i) {
    std::this_thread::sleep_for(1ms);
  }
}

}  // namespace
}  // namespace glent::service
