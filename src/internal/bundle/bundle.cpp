/*
 * Writes the support bundle. WriteBundle creates the owner-only output file, then hands the items
 * and the loaded secrets to WriteItems. WriteItems runs each item's collector under its own
 * Collection and turns a failure or an oversized text into a small JSON error member. It masks the
 * final bytes and adds them to a ZipWriter that streams into the file. Each item leaves a record
 * that goes into the manifest; the manifest is masked and added last, then the zip is finished and
 * the file committed.
 */
#include "internal/bundle/bundle.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "internal/buildflags/buildflags.h"
#include "internal/bundle/bundle_internal.h"
#include "internal/bundle/owner_only_file.h"
#include "internal/bundle/secrets.h"
#include "internal/bundle/sha256.h"
#include "internal/bundle/time_text.h"
#include "internal/bundle/zip_writer.h"

namespace glent::bundle {
namespace {

using nlohmann::json;

// What a bundle never holds, for the manifest (and the README).
const char* const kNeverCollected[] = {
    "the node key, AGENT_KEY and OWNER_EMAIL (masked wherever they appear)",
    "file contents of the install and data folders (names, sizes, times, permissions only)",
    "glent.conf as a file (its fields, with AGENT_KEY and OWNER_EMAIL masked)",
    "roots.pem as a file (each certificate's subject, issuer, validity and fingerprint)",
    "osquery's results and snapshot logs, which hold query results",
    "osquery's database (osquery.db)",
};

json MaskedList(const Masked& masked) {
  json list = json::array();
  for (const std::string& name : masked) list.push_back(name);
  return list;
}

// Indents by one space and keeps non-ASCII text as UTF-8; invalid UTF-8 is replaced rather than
// thrown on, so odd bytes from a collector cannot abort the bundle.
std::string Dump(const json& value) {
  return value.dump(1, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace

std::string DescribeItems(const std::vector<Item>& items) {
  std::string out;
  for (const Item& item : items) {
    out += item.member + "\n";
    out += "  what:   " + item.description + "\n";
    out += "  from:   " + item.source + "\n";
    out += "  bounds: " + item.bounds + "\n";
  }
  out += "manifest.json\n";
  out += "  what:   every member with its source, size, sha256 and what was masked in it\n";
  out += "\nNever collected:\n";
  for (const char* never : kNeverCollected) out += std::string("  - ") + never + "\n";
  return out;
}

// The file is created before Items or LoadSecrets run, so an unwritable path fails before any
// collection.
Result<Written> WriteBundle(std::string_view path, const Inputs& inputs) {
  Result<OwnerOnlyFile> file = OwnerOnlyFile::Create(path);
  if (!file) return Fail(std::move(file.error()));
  return WriteItems(*file, Items(inputs), LoadSecrets());
}

Result<Written> WriteItems(OwnerOnlyFile& file, const std::vector<Item>& all,
                           const Secrets& secrets, const Limits& limits) {
  // Taken once so that every entry's DOS timestamp and the manifest's created time agree.
  const auto now = std::chrono::system_clock::now();
  const Redactor& redactor = secrets.redactor;

  ZipWriter zip([&](std::string_view bytes) { return file.Write(bytes); }, limits.archive,
                ToDosDateTime(now));
  Written written;
  json items = json::array();
  for (const Item& item : all) {
    const auto started = std::chrono::steady_clock::now();
    Collection collection(redactor, item.time_limit);
    Result<std::string> text = item.collect(collection);
    json record = {{"member", item.member}, {"source", item.source}};
    if (!text) {
      const std::string error = collection.Text(text.error().message());
      record["error"] = error;
      text = Dump({{"error", error}});
      ++written.failed;
    } else if (text->size() > limits.member) {
      const std::string error = "member of " + std::to_string(text->size()) +
                                " bytes passes the limit of " + std::to_string(limits.member) +
                                " bytes";
      record["error"] = error;
      text = Dump({{"error", error}});
      ++written.failed;
    }
    // The whole member once more: whatever a collector took from outside
    // without Text is masked here, in the bytes that go into the archive.
    Masked masked = collection.masked();
    // Starts from what Collection already masked, so the manifest lists names from both passes;
    // size and sha256 describe the masked bytes that are actually stored.
    const std::string member = redactor.Mask(*text, &masked);
    record["size"] = member.size();
    record["sha256"] = Sha256Hex(member);
    record["masked"] = MaskedList(masked);
    record["seconds"] =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The manifest reserve is withheld from items so that the manifest and central directory still
    // fit after them.
    if (Status added = zip.Add(item.member, member, limits.manifest_reserve); !added) {
      // If the bytes already written plus the end records pass the cap, the archive cannot be
      // completed, so the whole call fails.
      if (zip.size() + zip.trailer_size() > limits.archive) return Fail(std::move(added.error()));
      // The cap, or a sink failure (then Finish fails below and the call with it).
      record["left_out"] = added.error().message();
      // The member is not in the archive, so no digest is recorded for it.
      record.erase("sha256");
      ++written.left_out;
    } else {
      ++written.members;
    }
    items.push_back(std::move(record));
  }

  json manifest = {
      {"created", FormatUtc(now)},
      {"program", "glent-doctor " + std::string(buildflags::Version())},
      {"archive_limit_bytes", limits.archive},
      {"secrets_masked", secrets.known},
      {"secrets_unknown", secrets.unknown},
      {"never_collected", kNeverCollected},
      {"items", std::move(items)},
  };
  const std::string manifest_text = redactor.Mask(Dump(manifest));
  // Added without the reserve argument: this is the space the reserve was kept for.
  if (Status added = zip.Add("manifest.json", manifest_text); !added) {
    return Fail(std::move(added.error()));
  }
  ++written.members;
  if (Status finished = zip.Finish(); !finished) return Fail(std::move(finished.error()));
  written.bytes = zip.size();
  // Commit runs only after Finish succeeds; every earlier return leaves the file uncommitted.
  if (Status committed = file.Commit(); !committed) return Fail(std::move(committed.error()));
  return written;
}

}  // namespace glent::bundle
