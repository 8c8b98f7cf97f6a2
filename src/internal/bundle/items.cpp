// The items of a bundle, in archive order, with what --bundle-list says
// about each.
#include <nlohmann/json.hpp>

#include "internal/bundle/bundle.h"
#include "internal/bundle/collectors.h"

namespace glent::bundle {
namespace {

using nlohmann::json;

using JsonCollector = Result<json> (*)(Collection&);

// Adapts a JSON collector to the text an Item takes. A failure passes through unchanged. A value
// is dumped indented by one space, without escaping non-ASCII, with invalid UTF-8 replaced instead
// of thrown, and a final newline is added.
std::function<Result<std::string>(Collection&)> AsText(JsonCollector collect) {
  return [collect](Collection& c) -> Result<std::string> {
    Result<json> value = collect(c);
    if (!value) return Fail(std::move(value.error()));
    return value->dump(1, ' ', false, json::error_handler_t::replace) + "\n";
  };
}

// Puts the collectors.h bounds into the --bundle-list texts, so the listed numbers follow the
// constants.
std::string N(std::size_t n) { return std::to_string(n); }

}  // namespace

// Each item carries its archive name, source, contents, bounds text, time limit and a function
// that produces its text; the push order is the archive order.
std::vector<Item> Items(const Inputs& inputs) {
  std::vector<Item> items;
  // The limit of zero goes with the bounds text: the checkups run under their own limits. The
  // lambda holds its own copy of the callback.
  items.push_back({"checkups.jsonl", "the eight checkups",
                   "the checkups as glent-doctor --json prints them, one JSON line each",
                   "the checkups' own limits (HTTP connect 30 s and stall 60 s, osquery's)",
                   std::chrono::seconds(0),
                   [checkups = inputs.checkups_json](Collection&) -> Result<std::string> {
                     // A missing callback fails this item alone.
                     if (!checkups) return Fail("no checkups were given");
                     return checkups();
                   }});
  // The 30 s becomes the Collection deadline that both the program loop and HashFile check through
  // Late; "256 MiB" matches kMaxHashedProgramBytes (256 << 20).
  items.push_back({"programs.json", "C:\\Program Files\\Glent\\*.exe, *.dll",
                   "each program's size, time, sha256, version resource and Authenticode "
                   "signer and whether the signature verifies",
                   "at most " + N(kMaxPrograms) + " programs, each hashed up to 256 MiB; 30 s",
                   std::chrono::seconds(30), AsText(CollectPrograms)});
  items.push_back({"service.json", "the Service Control Manager (host: the registry stand-in)",
                   "the service \"Glent\": state, start type, account, program path, failure "
                   "actions",
                   "a few calls; the host's key file at most 64 KiB; 10 s",
                   std::chrono::seconds(10), AsText(CollectService)});
  // Built from kEventDays, kMaxGlentEvents and kMaxScmEvents, so the listing shows 7 days, 2000
  // and 500 events.
  items.push_back({"events.json", "the Application and System event logs",
                   "events of the source \"Glent\" of the last " + N(kEventDays) +
                       " days, and the Service Control Manager's 7031, 7034 and 7036 about the "
                       "service",
                   "at most " + N(kMaxGlentEvents) + " and " + N(kMaxScmEvents) +
                       " events, 4 KiB of message each; 20 s",
                   std::chrono::seconds(20), AsText(CollectEvents)});
  // kMaxListingDepth is an int, so std::to_string is used here instead of N.
  items.push_back({"listing.json", "C:\\Program Files\\Glent\\ and C:\\ProgramData\\Glent\\",
                   "names, sizes, times, owner and access rules (SDDL; host: mode) of every "
                   "entry, no contents",
                   "at most " + N(kMaxListedEntries) + " entries per folder, " +
                       std::to_string(kMaxListingDepth) + " levels deep; 20 s",
                   std::chrono::seconds(20), AsText(CollectListing)});
  items.push_back({"config.json",
                   "glent.conf, uuid.txt and lastTelemetryAttempt in C:\\ProgramData\\Glent\\",
                   "the configuration's fields with AGENT_KEY and OWNER_EMAIL masked, whether "
                   "uuid.txt holds a well-formed UUID and which, the telemetry marker's time",
                   "the configuration as the agent reads it, uuid.txt at most 4 KiB; 10 s",
                   std::chrono::seconds(10), AsText(CollectConfig)});
  // kStatusLogTailBytes >> 10 turns 65536 bytes into the "64" KiB shown.
  items.push_back({"osquery-logs.json", "C:\\ProgramData\\Glent\\log\\",
                   "the folder listed, and the tails of osquery's own status logs (never its "
                   "results or snapshot logs)",
                   "at most " + N(kMaxLogFolderEntries) + " entries, the " + N(kMaxStatusLogs) +
                       " newest status logs, the last " + N(kStatusLogTailBytes >> 10) +
                       " KiB of each; 10 s",
                   std::chrono::seconds(10), AsText(CollectOsqueryLogs)});
  // The "1,000,000 bytes" is written out by hand; it equals kMaxCaBundleBytes.
  items.push_back(
      {"certificates.json", "C:\\Program Files\\Glent\\roots.pem",
       "each certificate's subject, issuer, validity, serial and SHA-256 "
       "fingerprint, not the file",
       "the file at most 1,000,000 bytes, at most " + N(kMaxCertificates) + " certificates; 10 s",
       std::chrono::seconds(10), AsText(CollectCertificates)});
  // The 15 s limit covers one request whose connect and stall limits are 5 s each.
  items.push_back({"system.json", "the operating system and the agent API",
                   "the OS version, uptime, time zone and clock, and the agent API's clock "
                   "from the Date of its answer to \"/\", for the skew",
                   "one request with connect and stall limits of 5 s, its body unread",
                   std::chrono::seconds(15), AsText(CollectSystem)});
  return items;
}

}  // namespace glent::bundle
