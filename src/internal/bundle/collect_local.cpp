// The collectors that read the install and data folders.
#include <algorithm>
#include <cctype>

#include "internal/bundle/collectors.h"
#include "internal/bundle/platform_facts.h"
#include "internal/bundle/sha256.h"
#include "internal/bundle/time_text.h"
#include "internal/bundle/x509_fields.h"
#include "internal/cli/report.h"
#include "internal/helpers/config.h"
#include "internal/helpers/filesystem.h"
#include "internal/helpers/logger.h"
#include "internal/helpers/paths.h"
#include "internal/http/pem.h"
#include "platform/path.h"

namespace glent::bundle {

using nlohmann::json;

namespace {

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

// Accepts 36 characters with dashes exactly at 8, 13, 18 and 23 and hex digits of either case
// elsewhere (8-4-4-4-12); braces or surrounding spaces make it fail.
bool IsWellFormedUuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (text[i] == '-')) return false;
    if (!dash && !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

// One folder tree, depth first, at most `budget` entries in all.
void ListTree(Collection& c, const std::string& path, int depth, std::size_t& budget, json& out,
              bool& stopped) {
  // The remaining budget is passed as ListFolder's limit, and a listing that reports more marks
  // the tree stopped.
  Result<Folder> folder = ListFolder(path, budget);
  if (!folder) {
    out.push_back({{"path", c.Text(path)}, {"error", c.Text(folder.error().message())}});
    return;
  }
  // Subtracted before recursing, so nested folders draw on what this level left.
  budget -= folder->entries.size();
  if (folder->more) stopped = true;
  for (const FolderEntry& entry : folder->entries) {
    // Checked per entry, so a slow tree ends with what was listed so far, marked stopped.
    if (c.Late()) {
      stopped = true;
      return;
    }
    const std::string full = platform::JoinPath(path, entry.name);
    json record = {{"path", c.Text(full)},
                   {"type", entry.is_link        ? "link"
                            : entry.is_directory ? "folder"
                                                 : "file"},
                   {"modified", FormatUtc(entry.modified)}};
    if (!entry.is_directory) record["size"] = entry.size;
    // Only names, types, times, sizes and security are recorded for an entry, never its contents.
    record["security"] = FileSecurity(full);
    out.push_back(std::move(record));
    // Links are listed but not followed, so a link to a folder cannot lead the walk elsewhere or
    // into a loop.
    if (entry.is_directory && !entry.is_link) {
      // The roots' own entries are depth 0; a subfolder is entered only while depth + 1 stays
      // below kMaxListingDepth, otherwise it is named and the tree is marked stopped.
      if (depth + 1 >= kMaxListingDepth) {
        stopped = true;
      } else {
        ListTree(c, full, depth + 1, budget, out, stopped);
      }
    }
  }
}

}  // namespace

// Matches without regard to case: "osqueryd.INFO" and "osqueryd.host.log.WARNING.1" pass because
// the level ends the name or is followed by a dot, and "osqueryd.information" does not. Any name
// that contains result or snapshot is rejected before the level check.
bool IsOsqueryStatusLog(std::string_view name) {
  const std::string lower = LowerAscii(name);
  if (!lower.starts_with("osqueryd.")) return false;
  if (lower.find("result") != std::string::npos || lower.find("snapshot") != std::string::npos) {
    return false;
  }
  for (const char* level : {".info", ".warning", ".error", ".fatal"}) {
    const std::size_t at = lower.find(level);
    if (at == std::string::npos) continue;
    const std::size_t after = at + std::string_view(level).size();
    if (after == lower.size() || lower[after] == '.') return true;
  }
  return false;
}

// Each root gets a fresh entry budget and its own stopped flag, so a full install folder does not
// cut the data folder's listing short.
Result<json> CollectListing(Collection& c) {
  json out = json::object();
  for (const std::string_view root : {helpers::kInstallFolder, helpers::kDataFolder}) {
    json entries = json::array();
    std::size_t budget = kMaxListedEntries;
    bool stopped = false;
    const std::string folder(root);
    json top = {{"path", folder}, {"security", FileSecurity(folder)}};
    ListTree(c, folder, 0, budget, entries, stopped);
    top["entries"] = std::move(entries);
    if (stopped) top["stopped"] = "entry, depth or time limit";
    out[std::string(root == helpers::kInstallFolder ? "install_folder" : "data_folder")] =
        std::move(top);
  }
  return out;
}

Result<json> CollectConfig(Collection& c) {
  json out;
  // A discarding logger keeps GetConfig's messages out of the bundle.
  const std::shared_ptr<helpers::Logger> discard = helpers::NewDiscardLogger();
  const helpers::ConfigRead read = helpers::GetConfig(discard.get());
  const helpers::Config& config = read.config;
  // The two secrets masked as the configuration checkup masks the key.
  out["configuration"] = {
      {"path", read.path},
      {"AGENT_KEY", config.agent_key.empty() ? "[none]" : cli::maskSecret(config.agent_key)},
      {"OWNER_EMAIL", config.owner_email.empty() ? "[none]" : cli::maskSecret(config.owner_email)},
      {"NEEDS_OWNER", config.needs_owner},
      {"HIDDEN", config.hidden},
      {"REGION", config.region.String()},
      {"ACTIVATION_REQUESTED_NONCE", config.activation_requested_nonce},
  };
  // The fields read are reported even when read.error is set; the error is added beside them.
  if (read.error) out["configuration"]["error"] = c.Text(read.error->message());

  const std::string uuid_path = platform::JoinPath(helpers::kDataFolder, helpers::kUuidFileName);
  const helpers::BoundedRead uuid = helpers::BoundedReadFile(uuid_path, kMaxUuidFileBytes);
  json uuid_record = {{"path", uuid_path}};
  if (uuid.error) {
    uuid_record["error"] = c.Text(uuid.error->message());
  } else {
    std::string_view text = uuid.bytes;
    // Trailing whitespace is trimmed, so a file that ends in a newline still counts as well
    // formed.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
      text.remove_suffix(1);
    }
    const bool well_formed = IsWellFormedUuid(text);
    uuid_record["well_formed"] = well_formed;
    // A hardware identity, not a secret; a file that holds something else
    // is not shown.
    uuid_record["uuid"] = well_formed ? json(std::string(text)) : json(nullptr);
    // For a malformed file only its byte size is kept, never its contents.
    if (!well_formed) uuid_record["size"] = uuid.bytes.size();
  }
  out["uuid"] = std::move(uuid_record);

  const std::string marker =
      platform::JoinPath(helpers::kDataFolder, helpers::kTelemetryMarkerName);
  // Only the marker's modification time is recorded.
  Result<platform::FileInfo> info = platform::Stat(marker);
  json marker_record = {{"path", marker}};
  if (info) {
    marker_record["modified"] = FormatUtc(info->modified);
  } else {
    marker_record["error"] = c.Text(info.error().message());
  }
  out["telemetry_marker"] = std::move(marker_record);
  return out;
}

Result<json> CollectOsqueryLogs(Collection& c) {
  const std::string folder =
      platform::JoinPath(helpers::kDataFolder, helpers::kOsqueryLogFolderName);
  Result<Folder> listed = ListFolder(folder, kMaxLogFolderEntries);
  // A log folder that cannot be listed fails the whole item, which WriteItems turns into an error
  // member.
  if (!listed) return Fail(std::move(listed.error()));
  json out = {{"path", folder}};
  json entries = json::array();
  std::vector<const FolderEntry*> status_logs;
  for (const FolderEntry& entry : listed->entries) {
    json record = {{"name", c.Text(entry.name)},
                   {"type", entry.is_link        ? "link"
                            : entry.is_directory ? "folder"
                            : entry.is_other     ? "other"
                                                 : "file"},
                   {"modified", FormatUtc(entry.modified)}};
    if (!entry.is_directory) record["size"] = entry.size;
    entries.push_back(std::move(record));
    // A link is named but not read: it could lead out of the folder.
    if (!entry.is_directory && !entry.is_link && IsOsqueryStatusLog(entry.name)) {
      // These pointers into listed->entries stay valid because that vector is not changed after
      // this loop.
      status_logs.push_back(&entry);
    }
  }
  out["entries"] = std::move(entries);
  if (listed->more) out["stopped"] = "entry limit";
  // Newest first, so the cap of kMaxStatusLogs keeps the most recently modified logs.
  std::sort(status_logs.begin(), status_logs.end(),
            [](const FolderEntry* a, const FolderEntry* b) { return a->modified > b->modified; });
  if (status_logs.size() > kMaxStatusLogs) status_logs.resize(kMaxStatusLogs);
  json tails = json::array();
  for (const FolderEntry* entry : status_logs) {
    if (c.Late()) {
      out["stopped"] = "time limit";
      break;
    }
    json record = {{"name", c.Text(entry->name)}};
    Result<Tail> tail = ReadTail(platform::JoinPath(folder, entry->name), kStatusLogTailBytes);
    if (!tail) {
      record["error"] = c.Text(tail.error().message());
    } else {
      std::string_view text = tail->bytes;
      // A tail cut inside a line starts at the next whole one, so no piece
      // of a line (and of a secret in it) is kept that the redactor could
      // not recognise.
      if (tail->size > static_cast<std::int64_t>(text.size())) {
        // For example, a 100-byte file whose last 40 bytes start mid-line keeps only what follows
        // the first newline in them; 40 bytes with no newline keep nothing.
        const std::size_t newline = text.find('\n');
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
      }
      record["size"] = tail->size;
      // tail_bytes counts what survived the trimming, while size is the whole file's.
      record["tail_bytes"] = text.size();
      record["tail"] = c.Text(text);
    }
    tails.push_back(std::move(record));
  }
  out["status_log_tails"] = std::move(tails);
  return out;
}

Result<json> CollectCertificates(Collection& c) {
  const std::string path = platform::JoinPath(helpers::kInstallFolder, helpers::kCaBundleName);
  const helpers::BoundedRead read = helpers::BoundedReadFile(path, kMaxCaBundleBytes);
  // A missing or unreadable roots.pem fails the item.
  if (read.error) return Fail(read.error->message());
  json certificates = json::array();
  // Each block comes out as DER, and the fingerprint is taken over those bytes.
  for (const std::string& der : helpers::http_internal::CertificateBlocks(read.bytes)) {
    // Stops once kMaxCertificates records are held.
    if (certificates.size() == kMaxCertificates) break;
    json record = {{"sha256_fingerprint", Sha256Hex(der)}};
    Result<CertificateFields> fields = ReadCertificateFields(der);
    // A certificate that does not parse still keeps its fingerprint, with the parse error beside
    // it.
    if (!fields) {
      record["error"] = fields.error().message();
    } else {
      record["subject"] = c.Text(fields->subject);
      record["issuer"] = c.Text(fields->issuer);
      record["not_before"] = fields->not_before;
      record["not_after"] = fields->not_after;
      record["serial"] = fields->serial;
    }
    certificates.push_back(std::move(record));
  }
  // bytes is the size read from the file, before any PEM parsing.
  return json{{"path", path}, {"bytes", read.bytes.size()}, {"certificates", certificates}};
}

}  // namespace glent::bundle
