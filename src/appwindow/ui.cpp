#include "appwindow/ui.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "appwindow/launch.h"
#include "appwindow/live_browsers.h"
#include "appwindow/locate.h"
#include "appwindow/read_until_match.h"
#include "appwindow/startup_phases.h"
#include "base/ascii.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace glent::appwindow {

const std::array<std::string_view, 26> defaultFlags = {
    "--disable-background-networking",
    "--disable-background-timer-throttling",
    "--disable-backgrounding-occluded-windows",
    "--disable-breakpad",
    "--disable-client-side-phishing-detection",
    "--disable-default-apps",
    "--disable-dev-shm-usage",
    "--disable-infobars",
    "--disable-extensions",
    "--disable-features=site-per-process",
    "--disable-hang-monitor",
    "--disable-ipc-flooding-protection",
    "--disable-popup-blocking",
    "--disable-prompt-on-repost",
    "--disable-renderer-backgrounding",
    "--disable-sync",
    "--disable-translate",
    "--disable-windows10-custom-titlebar",
    "--metrics-recording-only",
    "--no-first-run",
    "--no-default-browser-check",
    "--safebrowsing-disable-auto-update",
    "--enable-automation",
    "--password-store=basic",
    "--use-mock-keychain",
    "--remote-allow-origins=*",
};

std::chrono::milliseconds startupLimit = kStartupTimeout;

namespace {

// The protocol domains enabled on the page, one command at a time.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kStartupCommands = {{
    {"Page.enable", ""},
    {"Network.enable", ""},
    {"Runtime.enable", ""},
    {"Security.enable", ""},
    {"Performance.enable", ""},
    {"Log.enable", ""},
    {"Target.setAutoAttach", R"({"autoAttach":true,"waitForDebuggerOnStart":false})"},
}};

// The browser's standard-error pipe as a byte stream. The pipe closes by
// itself at its end; on other failures the process is ended, which ends it.
class StderrStream final : public ByteStream {
 public:
  explicit StderrStream(std::shared_ptr<platform::Command> cmd) : cmd_(std::move(cmd)) {}
  Result<std::size_t> Read(std::span<char> buffer) override { return cmd_->ReadStderr(buffer); }
  void Close() override {}

 private:
  std::shared_ptr<platform::Command> cmd_;
};

// Ends the start-up when it takes too long, by ending the browser: every
// wait of the start-up then fails.
class StartupGuard {
 public:
  StartupGuard(chrome& c, std::chrono::milliseconds limit) {
    try {
      thread_ = std::thread([this, &c, limit] {
        std::unique_lock lock(mu_);
        if (cv_.wait_for(lock, limit, [this] { return done_; })) return;
        fired_ = true;
        lock.unlock();
        (void)c.kill();
      });
    } catch (const std::exception&) {
      // Without the guard the start-up still works; it only has no limit.
    }
  }
  ~StartupGuard() { Stop(); }
  // True when the limit had passed.
  bool Stop() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    return fired_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  bool fired_ = false;
  std::thread thread_;
};

// Whether Windows would run `path` through cmd.exe: its file name ends in
// ".bat" or ".cmd", in any case, once what Windows ignores at the end of a
// file name is gone (trailing dots and blanks, and the "::$DATA" that names
// a file's own content).
bool isBatchFile(std::string_view path) {
  const std::size_t separator = path.find_last_of("\\/");
  std::string name =
      ascii::ToLower(path.substr(separator == std::string_view::npos ? 0 : separator + 1));
  for (bool trimmed = true; trimmed;) {
    trimmed = false;
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) {
      name.pop_back();
      trimmed = true;
    }
    if (name.ends_with("::$data")) {
      name.resize(name.size() - 7);
      trimmed = true;
    }
  }
  return name.ends_with(".bat") || name.ends_with(".cmd");
}

// A batch file runs through cmd.exe, which reads its command line by rules
// of its own: a quote in the page's address (which carries the UUID file's
// bytes) would end the argument there, and "&" would start a command. The
// browser must be a program. Both the name and what program lookup makes
// of it count (a name without extension may find "x.bat").
Status refuseBatchFile(const std::string& executable) {
  const std::string resolved = platform::ResolveProgram(executable).value_or("");
  if (!isBatchFile(executable) && !isBatchFile(resolved)) return {};
  return Fail(StrFormat("the browser \"%s\" is a batch file (.bat or .cmd), which Windows would "
                        "run through cmd.exe: not started",
                        executable.c_str()),
              ErrorKind::kInvalidArgument);
}

// After a failed start-up: no browser process may outlive it.
void endBrowser(chrome& c) {
  (void)c.kill();
  if (c.cmd) {
    (void)c.cmd->Kill();
    (void)c.cmd->Wait();
    c.markWaited();
  }
}

class ui final : public UI {
 public:
  ui(std::unique_ptr<chrome> session, std::string tmp_dir)
      : chrome_(std::move(session)), tmpDir_(std::move(tmp_dir)) {}

  ~ui() override {
    if (!closed_) (void)Close();
  }

  Status startWaitTask() {
    try {
      waiter_ = std::thread([this] {
        (void)chrome_->cmd->Wait();
        chrome_->markWaited();
        done_.Close();
      });
    } catch (const std::exception& e) {
      // Nobody would see the process end: end it here, so Close still works.
      endBrowser(*chrome_);
      done_.Close();
      return Fail(StrFormat("cannot start the wait task: %s", e.what()));
    }
    return {};
  }

  Status Close() override {
    if (closed_) return {};
    closed_ = true;
    (void)chrome_->kill();
    (void)done_.Receive();  // returns once the wait task has closed it
    if (waiter_.joinable()) waiter_.join();
    chrome_.reset();  // joins the read and drain tasks
    if (!tmpDir_.empty()) {
      if (Status removed = live::RemoveProfile(tmpDir_); !removed) return removed;
    }
    return {};
  }

  DoneChannel& Done() override { return done_; }
  chrome* session() { return chrome_.get(); }

 private:
  std::unique_ptr<chrome> chrome_;
  DoneChannel done_;
  std::string tmpDir_;
  std::thread waiter_;
  bool closed_ = false;
};

}  // namespace

Status runStartup(chrome& c, const std::vector<std::string>& flags) {
  std::thread drain;
  Result<std::vector<std::string>> match =
      readUntilMatch(std::make_shared<StderrStream>(c.cmd), DevToolsPattern(), drain);
  if (!match) return Fail(match.error());
  MarkStartupPhase("devtools line");
  c.drain = std::move(drain);
  Result<std::unique_ptr<WebSocket>> ws =
      WebSocket::Dial((*match)[1], kDevToolsOrigin, c.startupDeadline);
  if (!ws) return Fail(ws.error());
  c.setSocket(std::move(*ws));
  MarkStartupPhase("connected");
  Result<std::string> target = c.findTarget();
  if (!target) return Fail(target.error());
  c.target = std::move(*target);
  MarkStartupPhase("page target");
  Result<std::string> session = c.startSession(c.target);
  if (!session) return Fail(session.error());
  c.session = std::move(*session);
  MarkStartupPhase("attached");
  if (Status reading = c.startReadTask(); !reading) return reading;
  for (const auto& [method, params] : kStartupCommands) {
    if (Result<std::string> reply = c.send(method, params); !reply) return Fail(reply.error());
    MarkStartupPhase(method);
  }
  if (std::find(flags.begin(), flags.end(), "--headless") == flags.end()) {
    Result<windowTargetMessage> window = c.getWindowForTarget(c.target);
    if (!window) return Fail(window.error());
    c.window = window->WindowID;
    MarkStartupPhase("window id");
  }
  return {};
}

void EndAllWindows() { live::EndAll(); }

chrome* sessionOf(UI& window) {
  auto* w = dynamic_cast<ui*>(&window);
  return w ? w->session() : nullptr;
}

std::vector<std::string> buildFlags(std::string_view url, std::string_view dir, int width,
                                    int height, const std::vector<std::string>& extra) {
  std::vector<std::string> flags(defaultFlags.begin(), defaultFlags.end());
  flags.push_back("--app=" + std::string(url));
  flags.push_back("--user-data-dir=" + std::string(dir));
  flags.push_back("--window-size=" + std::to_string(width) + "," + std::to_string(height));
  flags.insert(flags.end(), extra.begin(), extra.end());
  flags.push_back("--remote-debugging-port=0");
  return flags;
}

Result<std::unique_ptr<chrome>> newChromeWithArgs(const std::string& executable,
                                                  const std::vector<std::string>& flags,
                                                  std::chrono::milliseconds startup_timeout,
                                                  const StartupSteps& steps) {
  if (Status allowed = refuseBatchFile(executable); !allowed) return Fail(allowed.error());
  auto c = std::make_unique<chrome>();
  auto cmd = std::make_shared<platform::Command>(executable, flags);
  cmd->SetStdin(platform::StdStream::kNull);
  cmd->SetStdout(platform::StdStream::kNull);
  cmd->SetStderr(platform::StdStream::kPipe);
  // The browser's helpers (GPU, network, crash handler) may outlive it for
  // a while, with files in the profile open: when the browser ends, they
  // end too (its job on Windows, its process group on the host), and on
  // Windows the wait lasts until they are gone, so the profile can go.
  cmd->SetEndTreeOnExit(true);
  // And the browser's tree ends with this program however it ends, killed
  // or crashed included, when nothing here gets to clean up (a job that
  // kills on close on Windows, a watchdog of the process group on the
  // host). The profile then stays, but no browser keeps it in use.
  cmd->SetEndWithParent(true);
  if (Status started = live::StartBrowser(cmd); !started) return Fail(started.error());
  c->cmd = std::move(cmd);

  c->startupDeadline = std::chrono::steady_clock::now() + startup_timeout;
  StartupGuard guard(*c, startup_timeout);
  Status ready = steps(*c, flags);
  // A guard that fired has ended the browser, also when the start-up got
  // through just before the guard was stopped: that session is dead. The
  // connect to the DevTools endpoint ends at the same moment by itself and
  // may notice first.
  const bool deadline_passed = !ready && ready.error().Is(ErrorKind::kDeadlineExceeded);
  if (guard.Stop() || deadline_passed) {
    ready = Fail(StrFormat("the browser did not start within %lld ms",
                           static_cast<long long>(startup_timeout.count())),
                 ErrorKind::kDeadlineExceeded);
  }
  if (!ready) {
    endBrowser(*c);
    return Fail(ready.error());
  }
  return c;
}

Result<std::unique_ptr<UI>> New(std::string_view url, std::string_view dir, int width, int height,
                                const std::vector<std::string>& flags) {
  if (url.empty()) url = kEmptyPage;
  std::string profile(dir);
  std::string tmp_dir;
  if (profile.empty()) {
    Result<std::string> made = live::MakeProfile();
    if (!made) return Fail(made.error());
    profile = tmp_dir = std::move(*made);
  }
  // The caller gets no handle on failure, so nothing of the attempt may
  // stay behind: the browser is already ended, the folder goes here.
  auto cleanup = [&tmp_dir] {
    if (!tmp_dir.empty()) (void)live::RemoveProfile(tmp_dir);
  };
  const std::vector<std::string> args = buildFlags(url, profile, width, height, flags);
  Result<std::unique_ptr<chrome>> c = newChromeWithArgs(browserLocator(), args, startupLimit);
  if (!c) {
    cleanup();
    return Fail(c.error());
  }
  auto window = std::make_unique<ui>(std::move(*c), std::move(tmp_dir));
  if (Status waiting = window->startWaitTask(); !waiting) {
    (void)window->Close();
    return Fail(waiting.error());
  }
  return std::unique_ptr<UI>(std::move(window));
}

}  // namespace glent::appwindow
