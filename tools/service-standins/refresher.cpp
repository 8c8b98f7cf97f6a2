// Stand-in for the agent's updater `refresher`: records "refresher.pid"
// beside itself and waits. It ends by itself after the number of seconds on
// the first line of "refresher.behaviour" beside it (default 600), so tests
// that leave it running, as the service does, need not clean it up.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "standin_common.h"

int main() {
  standin::Record("refresher.pid", std::to_string(standin::OwnPid()));
  const std::string behaviour = standin::ReadFirstLine("refresher.behaviour");
  const int seconds = behaviour.empty() ? 600 : std::atoi(behaviour.c_str());
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  return 0;
}
