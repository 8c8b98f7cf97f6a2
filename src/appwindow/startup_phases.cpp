/*
 * Holds the listener in an atomic function pointer, so setting it and marking a phase may happen
 * on different threads without a lock.
 */
#include "appwindow/startup_phases.h"

#include <atomic>

namespace glent::appwindow {
namespace {

std::atomic<StartupPhaseListener> listener{nullptr};

}  // namespace

void SetStartupPhaseListener(StartupPhaseListener l) { listener.store(l); }

void MarkStartupPhase(std::string_view phase) {
  if (StartupPhaseListener l = listener.load()) l(phase);
}

}  // namespace glent::appwindow
