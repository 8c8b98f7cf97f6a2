// Stand-in for the agent's supervisor `overseer`. Tests copy it into the
// install folder as overseer.exe and steer it with the first line of
// "overseer.behaviour" beside it:
//   (missing or "run")  start a child of its own (this program with the
//                       argument "grandchild", the service's grandchild),
//                       then wait to be killed
//   "exit N"            exit with status N at once
//   "crash"             crash at once
//   "crash-after MS"    run as "run", and crash MS milliseconds after the
//                       grandchild has recorded its process id
// Beside itself it records "overseer.pid" (its process id) and appends one
// line to "overseer.runs" per start; the grandchild records
// "overseer-grandchild.pid". Every wait ends by itself after ten minutes,
// so a stand-in that a broken test forgot never lingers for long.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "standin_common.h"

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  if (argc == 2 && std::string(argv[1]) == "grandchild") {
    standin::Record("overseer-grandchild.pid", std::to_string(standin::OwnPid()));
    std::this_thread::sleep_for(10min);
    return 0;
  }
  standin::Record("overseer.pid", std::to_string(standin::OwnPid()));
  standin::Append("overseer.runs", std::to_string(standin::OwnPid()));
  const std::string behaviour = standin::ReadFirstLine("overseer.behaviour");
  if (behaviour.rfind("exit ", 0) == 0) return std::atoi(behaviour.c_str() + 5);
  if (behaviour == "crash") std::abort();
  if (!standin::StartSelf("grandchild")) return 3;
  if (behaviour.rfind("crash-after ", 0) == 0) {
    // So the test can tell whether the grandchild outlived the crash.
    for (int i = 0; i < 1000 && standin::ReadFirstLine("overseer-grandchild.pid").empty(); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(behaviour.c_str() + 12)));
    std::abort();
  }
  std::this_thread::sleep_for(10min);
  return 0;
}
