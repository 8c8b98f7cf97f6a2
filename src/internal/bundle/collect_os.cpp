// The collectors that ask the operating system: the programs' versions and
// signatures, the service, the Event Log, the system and the clocks.
#include <cctype>

#include "internal/bundle/collectors.h"
#include "internal/bundle/platform_facts.h"
#include "internal/bundle/service_facts_common.h"
#include "internal/bundle/sha256.h"
#include "internal/bundle/time_text.h"
#include "internal/helpers/config.h"
#include "internal/helpers/logger.h"
#include "internal/helpers/paths.h"
#include "internal/http/agent_api.h"
#include "internal/http/http.h"
#include "platform/path.h"

#if defined(GLENT_TEST_HOOKS)
#include "internal/bundle/bundle_testing.h"
#endif

namespace glent::bundle {

using nlohmann::json;

namespace {

// True only for a name of at least five characters whose last four, lowered byte by byte, are
// ".exe" or ".dll": "a.EXE" passes, while ".exe" alone (four characters) does not.
bool IsProgramName(std::string_view name) {
  if (name.size() < 5) return false;
  std::string tail(name.substr(name.size() - 4));
  for (char& ch : tail) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return tail == ".exe" || tail == ".dll";
}

// The file's SHA-256, read in 64 KiB pieces; a file past the bound, or a
// collection past its time, is not hashed to the end.
Result<std::string> HashFile(Collection& c, const std::string& path) {
  Result<platform::File> file = platform::File::OpenForReading(path);
  if (!file) return Fail(std::move(file.error()));
  Sha256 hash;
  // One 64 KiB (65536-byte) buffer is reused for every read.
  std::string buffer(64 << 10, '\0');
  std::int64_t total = 0;
  for (;;) {
    Result<std::size_t> n = file->Read(
        std::span<std::byte>(reinterpret_cast<std::byte*>(buffer.data()), buffer.size()));
    if (!n) return Fail(std::move(n.error()));
    if (*n == 0) break;
    // The total is checked before the piece goes into the hash, so a file one byte past
    // kMaxHashedProgramBytes fails instead of yielding a digest of its first part.
    total += static_cast<std::int64_t>(*n);
    if (total > kMaxHashedProgramBytes) return Fail("larger than the hashing bound");
    // The deadline is checked once per piece; running out mid-file gives an error, never the
    // digest of part of a file.
    if (c.Late()) return Fail("time limit reached while hashing");
    hash.Update(std::string_view(buffer.data(), *n));
  }
  // Reached only after Read returns zero bytes, that is, once the whole file has been hashed.
  return hash.HexFinal();
}

}  // namespace

Result<json> CollectPrograms(Collection& c) {
  // The listing is capped at 1000 entries; if the folder holds more, `more` marks the output as
  // stopped before any entry is looked at.
  Result<Folder> folder = ListFolder(helpers::kInstallFolder, 1000);
  if (!folder) return Fail(std::move(folder.error()));
  json programs = json::array();
  bool stopped = folder->more;
  // Directories and names that are not .exe or .dll are skipped and do not count toward
  // kMaxPrograms.
  for (const FolderEntry& entry : folder->entries) {
    if (entry.is_directory || !IsProgramName(entry.name)) continue;
    // The test runs before a record is added, so at most kMaxPrograms are kept; "stopped" is set
    // only when another program entry or the deadline arrives, not when exactly kMaxPrograms
    // exist.
    if (programs.size() == kMaxPrograms || c.Late()) {
      stopped = true;
      break;
    }
    const std::string path = platform::JoinPath(helpers::kInstallFolder, entry.name);
    // The name goes through c.Text, so it is masked and escaped; size and time come from the
    // listing and the file is not read again.
    json record = {{"name", c.Text(entry.name)},
                   {"size", entry.size},
                   {"modified", FormatUtc(entry.modified)}};
    // Links and non-regular entries keep their listing facts but are never opened, hashed or asked
    // for version or signature.
    if (entry.is_link || entry.is_other) {
      record["note"] = entry.is_link ? "a link: not read" : "not a regular file: not read";
      programs.push_back(std::move(record));
      continue;
    }
    // Any hash failure (open, read, size bound, deadline) lands in sha256_error; the record is
    // still kept, and version and signature are still looked up.
    Result<std::string> sha = HashFile(c, path);
    if (sha) {
      record["sha256"] = *sha;
    } else {
      record["sha256_error"] = c.Text(sha.error().message());
    }
    record["version"] = ProgramVersion(path);
    record["signature"] = ProgramSignature(path);
    programs.push_back(std::move(record));
  }
  json out = {{"folder", helpers::kInstallFolder}, {"programs", std::move(programs)}};
  if (stopped) out["stopped"] = "program, entry or time limit";
  return out;
}

Result<json> CollectService(Collection& c) { return ServiceFacts(c, kServiceName); }

Result<json> CollectEvents(Collection& c) {
  // Both queries share one cut-off, kEventDays (7) days before now, which is also reported as
  // "since".
  const auto since = std::chrono::system_clock::now() - std::chrono::days(kEventDays);
  // Application events whose source equals kServiceName, at most kMaxGlentEvents of them.
  EventQuery glent{"Application", [](const EventRecord& e) { return e.source == kServiceName; },
                   kMaxGlentEvents, since};
  // 7031 crashed (and the recovery action taken), 7034 crashed
  // unexpectedly, 7036 entered a state. Their first insertion string is the
  // service's display name; the name is accepted too.
  EventQuery scm{"System",
                 [](const EventRecord& e) {
                   if (e.source != "Service Control Manager") return false;
                   if (e.id != 7031 && e.id != 7034 && e.id != 7036) return false;
                   // The readers join insertion strings with " | ", so the text before the first
                   // separator is the first string; with no separator, find gives npos and the
                   // whole message is compared.
                   const std::string first = e.message.substr(0, e.message.find(" | "));
                   return first == kServiceName || first == "Glent Agent";
                 },
                 kMaxScmEvents, since};
  // Each log is read on its own, and a failure is recorded inside that log's member, so the item
  // still succeeds.
  return json{{"since", FormatUtc(since)},
              {"glent", ReadEvents(c, glent)},
              {"service_control_manager", ReadEvents(c, scm)}};
}

Result<json> CollectSystem(Collection& c) {
  json out = SystemFacts();
  const auto now = std::chrono::system_clock::now();
  out["clock_utc"] = FormatUtc(now);
  // The agent API's clock, from the Date of one more answer of the address
  // the communication checkup asks ("/", which carries no secret), for the
  // skew that breaks TLS and the server's time windows.
  const std::shared_ptr<helpers::Logger> discard = helpers::NewDiscardLogger();
  // The configuration is read with a logger that drops everything, and only its region is used, to
  // pick the URL.
  const helpers::ConfigRead config = helpers::GetConfig(discard.get());
  // Short timeouts and a 64 KiB body cap keep the single request inside the item's 15 s limit.
  helpers::ClientOptions options;
  options.connect_timeout = std::chrono::seconds(5);
  options.stall_timeout = std::chrono::seconds(5);
  options.max_body_bytes = 64 << 10;
#if defined(GLENT_TEST_HOOKS)
  // Test builds can replace both timeouts with one value.
  if (testing::ApiTimeout()) {
    options.connect_timeout = *testing::ApiTimeout();
    options.stall_timeout = *testing::ApiTimeout();
  }
#endif
  json api = {{"url", helpers::ReachabilityUrl(config.config.region)}};
  Result<std::unique_ptr<helpers::HttpClient>> client = helpers::MakeClient(
      platform::JoinPath(helpers::kInstallFolder, helpers::kCaBundleName), true, options);
  if (!client) {
    api["error"] = c.Text(client.error().message());
  } else {
    helpers::Request request;
    request.url = api["url"];
    // Only the status and the headers are needed, so the body is not read.
    request.body_reading = helpers::BodyReading::kSkip;
    // The two clock readings bracket Do, giving the round trip and its midpoint.
    const auto asked = std::chrono::system_clock::now();
    Result<helpers::Response> response = (*client)->Do(request);
    const auto answered = std::chrono::system_clock::now();
    if (!response) {
      api["error"] = c.Text(response.error().message());
    } else {
      api["status"] = response->status;
      const std::string date = response->headers.Get("Date");
      // There are three outcomes: no Date header, a parsable date (skew and round trip are
      // computed), or text that is not an HTTP date (kept with a note).
      if (date.empty()) {
        api["date"] = nullptr;
        api["note"] = "the answer had no Date header";
      } else if (const auto server = ParseHttpDate(date)) {
        api["date"] = c.Text(date);
        // The middle of the exchange against the server's second.
        const auto local = asked + (answered - asked) / 2;
        api["skew_seconds"] = std::chrono::duration<double>(local - *server).count();
        api["round_trip_seconds"] = std::chrono::duration<double>(answered - asked).count();
      } else {
        api["date"] = c.Text(date);
        api["note"] = "not an HTTP date";
      }
    }
  }
  // A client or request failure is kept in agent_api_clock.error, and the item itself still
  // succeeds.
  out["agent_api_clock"] = std::move(api);
  return out;
}

}  // namespace glent::bundle
