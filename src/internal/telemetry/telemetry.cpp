#include "internal/telemetry/telemetry.h"

#include <exception>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>

#include "internal/buildflags/buildflags.h"
#include "internal/http/agent_api.h"
#include "internal/helpers/config.h"
#include "internal/helpers/exec.h"
#include "internal/helpers/filesystem.h"
#include "internal/helpers/hardware_uuid.h"
#include "internal/http/http.h"
#include "internal/helpers/paths.h"
#include "internal/telemetry/send_queue.h"
#include "internal/telemetry/telemetry_internal.h"
#include "platform/path.h"

namespace glent::telemetry {
namespace {

constexpr std::string_view kUnknownUuid = "UNKNOWN";
constexpr std::string_view kServiceName = "glent-agent";

void runSend(Message message);

struct State {
  const std::string marker_path =
      platform::JoinPath(helpers::kDataFolder, helpers::kTelemetryMarkerName);

  // Each cache is tested, filled and read under its own lock, held for the
  // whole fill: a send never sees a half-written value, and a second send
  // that arrives while the first one asks the osquery daemon waits for its
  // answer instead of starting the daemon again.
  std::mutex uuid_mu;
  std::string hardware_uuid;
  std::mutex endpoint_mu;
  std::string endpoint;

  SendQueue queue{kQueueCapacity, kSenders, &runSend};

#if defined(GLENT_TEST_HOOKS)
  std::mutex hooks_mu;
  std::vector<std::optional<Error>> outcomes;
  std::optional<platform::FileTime> now;
#endif
};

// Created on first use and never destroyed: the sender threads are detached
// and may still run while static objects are torn down at exit.
State& state() {
  static State* const instance = new State();
  return *instance;
}

// Keeps a send's outcome for the tests; nothing else ever sees it.
void recordOutcome([[maybe_unused]] std::optional<Error> outcome) {
#if defined(GLENT_TEST_HOOKS)
  State& s = state();
  std::lock_guard lock(s.hooks_mu);
  s.outcomes.push_back(std::move(outcome));
#endif
}

platform::FileTime Now() {
#if defined(GLENT_TEST_HOOKS)
  {
    State& s = state();
    std::lock_guard lock(s.hooks_mu);
    if (s.now) return *s.now;
  }
#endif
  return std::chrono::system_clock::now();
}

// The cached hardware UUID; looked up while none has been found. The
// lookup's error does not matter: no UUID is reported as "UNKNOWN".
std::string hardwareUuid() {
  State& s = state();
  std::lock_guard lock(s.uuid_mu);
  if (s.hardware_uuid.empty()) {
    Result<std::string> uuid = helpers::GetHardwareUUID(false);
    s.hardware_uuid = uuid ? std::move(*uuid) : std::string();
  }
  return s.hardware_uuid.empty() ? std::string(kUnknownUuid) : s.hardware_uuid;
}

// The cached telemetry address. The configuration is read once per process;
// its error does not matter, the region of the record it returns is used
// (the empty region, and so the default host, when the file is missing).
std::string endpoint(helpers::Logger* logger) {
  State& s = state();
  std::lock_guard lock(s.endpoint_mu);
  if (s.endpoint.empty()) {
    const helpers::ConfigRead read = helpers::GetConfig(logger);
    s.endpoint = helpers::TelemetryUrl(read.config.region);
  }
  return s.endpoint;
}

void runSend(Message message) {
  std::optional<Error> outcome;
  try {
    if (Status sent = blockingSendMessage(std::move(message)); !sent) {
      outcome = std::move(sent.error());
    }
  } catch (const std::exception& e) {
    // Nothing may escape a sender thread: that would end the process.
    outcome = Error(e.what());
  } catch (...) {
    outcome = Error("unknown exception");
  }
  recordOutcome(std::move(outcome));
}

// The hourly limit's verdict for a message about to be queued: only a
// refusal in "prod" (or a marker that cannot be examined there) drops it
// early; everything else is the sender's to decide.
Status precheckLimit(const Message& message) {
  if (message.bypass || buildflags::Environment() != "prod") return {};
  Result<bool> recent =
      helpers::hasBeenModifiedInDurationAt(state().marker_path, kSendInterval, Now());
  if (!recent) return Fail(std::move(recent.error()));
  if (*recent) return Fail(std::string(kTooManyMessages));
  return {};
}

}  // namespace

void Init() { (void)state(); }

Result<std::string> encodeBody(const Fields& data) {
  std::string json;
  try {
    const nlohmann::json body = {{"data", data}};
    // std::map keeps the members in byte order of their names, and
    // nlohmann::json objects are ordered the same way.
    json = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return Fail(StrFormat("unable to encode telemetry: %s", e.what()));
  }
  // Outside strings the compact form holds only structural characters, so
  // every "<", ">" and "&" left is inside a string.
  std::string out;
  out.reserve(json.size());
  for (const char c : json) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += c;
    }
  }
  return out;
}

Status blockingSendMessage(Message message) {
  State& s = state();
  Fields fields = message.fields ? std::move(*message.fields) : Fields();

  if (!message.bypass) {
    // Test and touch are separate steps: sends that start at the same
    // moment may each pass. The marker is touched before anything is sent,
    // so an attempt that fails later still uses up the hour.
    Result<bool> recent = helpers::hasBeenModifiedInDurationAt(s.marker_path, kSendInterval, Now());
    if (!recent) return Fail(std::move(recent.error()));
    if (buildflags::Environment() == "prod" && *recent) return Fail(std::string(kTooManyMessages));
    if (Status touched = helpers::Touch(s.marker_path); !touched) return touched;
  }

  Result<std::unique_ptr<helpers::HttpClient>> client = helpers::MakeClient(
      platform::JoinPath(helpers::kInstallFolder, helpers::kCaBundleName), true);
  if (!client) return Fail(std::move(client.error()));

  fields["hardware_uuid"] = hardwareUuid();
  const std::string url = endpoint(message.logger.get());

  fields["severity"] = std::move(message.severity);
  fields["message"] = std::move(message.message);
  fields["service"] = kServiceName;
  fields["environment"] = buildflags::Environment();
  fields["version"] = buildflags::Version();
  fields["os"] = buildflags::kOs;
  fields["arch"] = buildflags::kArch;

  Result<std::string> body = encodeBody(fields);
  if (!body) return Fail(std::move(body.error()));

  Result<helpers::Response> response =
      (*client)->Post(url, helpers::kTelemetryContentType, std::move(*body));
  if (!response) return Fail(std::move(response.error()));
  return {};
}

void sendMessage(Message message) {
  // While the senders are held up (a hung osquery daemon, a silent peer),
  // a message that finds the queue full goes without a look at the marker:
  // it would be dropped whatever the limit says, and the caller is kept
  // only for a lock instead of a file-system call.
  if (state().queue.Full()) {
    recordOutcome(Error(std::string(kQueueFull)));
    return;
  }
  if (Status allowed = precheckLimit(message); !allowed) {
    recordOutcome(std::move(allowed.error()));
    return;
  }
  if (!state().queue.Push(std::move(message))) recordOutcome(Error(std::string(kQueueFull)));
}

void Info(std::shared_ptr<helpers::Logger> logger, std::string_view message, Fields fields) {
  if (logger) logger->Log("msg", message);
  sendMessage(Message{std::move(logger), "info", std::string(message), std::move(fields), false});
}

SoftCommand SoftCmdCheckExec(std::string_view name, std::vector<std::string> args) {
  std::vector<std::string> unguarded_args = args;
  Result<platform::Command> guarded = helpers::CmdCheckExec(name, std::move(args));
  if (guarded) return {std::move(*guarded), std::nullopt};

  Error refused = std::move(guarded.error());
  Info(nullptr, "cmd check failed", {{"err", refused.message()}});
  return {platform::Command(std::string(name), std::move(unguarded_args)), std::move(refused)};
}

#if defined(GLENT_TEST_HOOKS)
namespace testing {

void ResetState() {
  State& s = state();
  {
    std::lock_guard lock(s.uuid_mu);
    s.hardware_uuid.clear();
  }
  {
    std::lock_guard lock(s.endpoint_mu);
    s.endpoint.clear();
  }
  std::lock_guard lock(s.hooks_mu);
  s.outcomes.clear();
}

std::optional<std::vector<std::optional<Error>>> DrainSends(std::chrono::milliseconds timeout) {
  State& s = state();
  if (!s.queue.WaitIdle(timeout)) return std::nullopt;
  std::lock_guard lock(s.hooks_mu);
  return std::exchange(s.outcomes, {});
}

ScopedNow::ScopedNow(platform::FileTime now) {
  State& s = state();
  std::lock_guard lock(s.hooks_mu);
  previous_ = std::exchange(s.now, now);
}

ScopedNow::~ScopedNow() {
  State& s = state();
  std::lock_guard lock(s.hooks_mu);
  s.now = previous_;
}

}  // namespace testing
#endif

}  // namespace glent::telemetry
