#include "appwindow/live_browsers.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/fs.h"

namespace glent::appwindow::live {
namespace {

// Something may still hold a file in the profile for a moment after the
// browser's processes have gone (a virus scanner, the search indexer), so a
// failed removal is tried again: at most kProfileRemovalAttempts times,
// kProfileRemovalPause apart (a second in all). Each attempt removes what
// it can; the last one's error says what stayed.
constexpr int kProfileRemovalAttempts = 5;
constexpr std::chrono::milliseconds kProfileRemovalPause{250};
// How long EndAll waits for removals that other threads have begun: their
// own attempts take about a second; a removal that takes longer is left to
// finish or not as the program ends.
constexpr std::chrono::seconds kOtherRemovalsBound{5};

Status RemoveWithRetries(const std::string& dir) {
  for (int attempt = 1;; ++attempt) {
    Status removed = platform::RemoveAll(dir);
    if (removed || attempt == kProfileRemovalAttempts) return removed;
    std::this_thread::sleep_for(kProfileRemovalPause);
  }
}

struct Registry {
  std::mutex mu;
  std::condition_variable removals_done;
  bool ending = false;
  std::vector<std::shared_ptr<platform::Command>> browsers;
  std::set<std::string> profiles;
  int removing = 0;  // removals begun by RemoveProfile and not yet done
};

// Never destroyed: an interrupt's clean-up may still run while the program's
// static objects go.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

Status Refused() { return Fail("the program is ending: no browser is started"); }

}  // namespace

Status StartBrowser(const std::shared_ptr<platform::Command>& cmd) {
  Registry& r = registry();
  // Held across the start, so that EndAll either refuses this browser or
  // finds it.
  std::lock_guard lock(r.mu);
  if (r.ending) return Refused();
  if (Status started = cmd->Start(); !started) return started;
  r.browsers.push_back(cmd);
  return {};
}

void Forget(const platform::Command* cmd) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  std::erase_if(r.browsers, [cmd](const auto& kept) { return kept.get() == cmd; });
}

Result<std::string> MakeProfile() {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  if (r.ending) return Fail(Refused().error());
  Result<std::string> made = platform::MakeTempDirectory("enrollui");
  if (made) r.profiles.insert(*made);
  return made;
}

Status RemoveProfile(const std::string& dir) {
  Registry& r = registry();
  {
    std::lock_guard lock(r.mu);
    if (r.profiles.erase(dir) == 0) return {};
    ++r.removing;
  }
  Status removed = RemoveWithRetries(dir);
  {
    std::lock_guard lock(r.mu);
    --r.removing;
  }
  r.removals_done.notify_all();
  return removed;
}

void EndAll() {
  Registry& r = registry();
  std::vector<std::shared_ptr<platform::Command>> browsers;
  std::set<std::string> profiles;
  {
    std::lock_guard lock(r.mu);
    r.ending = true;
    browsers = r.browsers;
    profiles.swap(r.profiles);
  }
  // The whole tree of each (its job on Windows, where the kill returns once
  // they have gone and their files with them; its process group on the
  // host). One that has been waited for already is left alone.
  for (const auto& browser : browsers) (void)browser->Kill();
  for (const std::string& dir : profiles) (void)RemoveWithRetries(dir);
  std::unique_lock lock(r.mu);
  r.removals_done.wait_for(lock, kOtherRemovalsBound, [&r] { return r.removing == 0; });
}

}  // namespace glent::appwindow::live
