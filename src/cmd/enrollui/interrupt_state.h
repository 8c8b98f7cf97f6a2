// Who ends the program: main by returning, or an interrupt's clean-up. The
// first to claim it wins; the other leaves the ending to it.
#ifndef GLENT_CMD_ENROLLUI_INTERRUPT_STATE_H_
#define GLENT_CMD_ENROLLUI_INTERRUPT_STATE_H_

#include <atomic>
#include <chrono>
#include <thread>

namespace glent::enrollui::internal {

enum class Ending { kNotYet, kByMain, kByInterrupt };

inline std::atomic<Ending> ending{Ending::kNotYet};

// True when the interrupt may clean up and end the program.
inline bool ClaimForInterrupt() {
  Ending expected = Ending::kNotYet;
  return ending.compare_exchange_strong(expected, Ending::kByInterrupt) ||
         expected == Ending::kByInterrupt;
}

// Blocks for good once an interrupt's clean-up has begun: its thread ends
// the program.
inline void WaitIfInterrupted() {
  if (ending.load() != Ending::kByInterrupt) return;
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

inline void EndUnlessInterrupted() {
  Ending expected = Ending::kNotYet;
  if (ending.compare_exchange_strong(expected, Ending::kByMain)) return;
  if (expected != Ending::kByInterrupt) return;
  // The interrupt's thread ends the program once its clean-up is done.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace glent::enrollui::internal

#endif  // GLENT_CMD_ENROLLUI_INTERRUPT_STATE_H_
