// The signals are blocked in every thread, and one thread takes them with
// sigwait: the clean-up (ending processes, removing folders, taking locks)
// is nothing a signal handler may do.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <thread>

#include "cmd/enrollui/interrupt.h"
#include "cmd/enrollui/interrupt_state.h"

namespace glent::enrollui {
namespace {

// The signals that end the program now. One that the parent set to be
// ignored (nohup ignores SIGHUP) stays ignored: a blocked signal is kept
// for sigwait even when ignored, so it is left out of the set.
sigset_t InterruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction now {};
    if (::sigaction(signal, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
    sigaddset(&set, signal);
  }
  return set;
}

[[noreturn]] void EndBy(int signal) {
  // The default action of each of these signals ends the process.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  (void)::sigaction(signal, &action, nullptr);
  sigset_t just;
  sigemptyset(&just);
  sigaddset(&just, signal);
  (void)::pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
  (void)::raise(signal);
  ::_exit(128 + signal);
}

}  // namespace

Status HandleInterrupts(CleanUp clean_up) {
  const sigset_t set = InterruptSignals();
  if (int e = ::pthread_sigmask(SIG_BLOCK, &set, nullptr); e != 0) {
    return Fail(StrFormat("cannot block the interrupt signals: %s", std::strerror(e)));
  }
  try {
    std::thread([set, clean_up] {
      int signal = 0;
      while (::sigwait(&set, &signal) != 0) {
      }
      // main has returned and cleaned up already: let it end the program.
      if (!internal::ClaimForInterrupt()) return;
      clean_up();
      EndBy(signal);
    }).detach();
  } catch (const std::exception& e) {
    (void)::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return Fail(StrFormat("cannot start the interrupt thread: %s", e.what()));
  }
  return {};
}

void WaitIfInterrupted() { internal::WaitIfInterrupted(); }
void EndUnlessInterrupted() { internal::EndUnlessInterrupted(); }

}  // namespace glent::enrollui
