// The backend-independent half of the data folder's check: the repair
// decision and the Event Log lines.
#include "platform/security.h"

#include <string>

#include "platform/security_internal.h"

namespace glent::platform {

namespace {

// The most changes or failures one Event Log line lists; the rest are
// counted. A planted tree can be large, and one event stays readable.
constexpr std::size_t kMaxListed = 20;

std::string Describe(const FolderChange& c) {
  switch (c.what) {
    case Repair::kTakeOwnership:
      return "took ownership of " + c.path + " (owner was " + c.previous_owner + ")";
    case Repair::kResetAccess:
      return "reset the access rules of " + c.path + " (owner " + c.previous_owner + ")";
    case Repair::kRemoveLink:
      return "removed the link " + c.path + " (owner was " + c.previous_owner + ")";
    case Repair::kRemoveName:
      return "removed the name " + c.path + " of a file with other names (owner " +
             c.previous_owner + ")";
    case Repair::kNone:
      break;
  }
  return c.path;
}

template <typename T, typename F>
std::string List(const std::vector<T>& items, F describe) {
  std::string text;
  for (std::size_t i = 0; i < items.size() && i < kMaxListed; ++i) {
    if (i > 0) text += "; ";
    text += describe(items[i]);
  }
  if (items.size() > kMaxListed) {
    text +=
        StrFormat("; and %llu more", static_cast<unsigned long long>(items.size() - kMaxListed));
  }
  return text;
}

}  // namespace

Repair DecideRepair(const EntryState& entry) {
  // A link that a user made is removed rather than taken over: owned by
  // SYSTEM it would still lead the service's reads and writes wherever its
  // maker chose. A link an administrator made stays, unfollowed.
  if (entry.is_link && !entry.trusted_owner) return Repair::kRemoveLink;
  // A hard link made before the install (to a user's file, or to one that
  // users may change, anywhere on the volume) would have the service take
  // over or rewrite that file; only the name here goes.
  if (entry.other_names && (!entry.trusted_owner || entry.others_can_write)) {
    return Repair::kRemoveName;
  }
  if (!entry.trusted_owner) return Repair::kTakeOwnership;
  if (entry.others_can_write) return Repair::kResetAccess;
  return Repair::kNone;
}

Result<FolderCheck> SecureDataFolder(std::string_view folder) {
  return internal::SecureFolderWithin(folder, internal::WalkBounds{});
}

std::vector<std::pair<EventType, std::string>> DescribeFolderCheck(
    std::string_view folder, const Result<FolderCheck>& check) {
  std::vector<std::pair<EventType, std::string>> lines;
  const std::string name(folder);
  if (!check) {
    lines.emplace_back(EventType::kError, "Could not secure the data folder " + name + ": " +
                                              check.error().message() +
                                              "; starting anyway, and trying again at the "
                                              "next start");
    return lines;
  }
  if (!check->changes.empty()) {
    lines.emplace_back(
        EventType::kWarning,
        StrFormat("Secured the data folder %s: %llu entries were not safe: ", name.c_str(),
                  static_cast<unsigned long long>(check->changes.size())) +
            List(check->changes, Describe));
  }
  if (!check->failures.empty()) {
    lines.emplace_back(
        EventType::kError,
        StrFormat("Could not secure %llu entries in the data folder %s: ",
                  static_cast<unsigned long long>(check->failures.size()), name.c_str()) +
            List(check->failures, [](const std::string& s) { return s; }) +
            "; starting anyway, and trying again at the next start");
  }
  return lines;
}

namespace internal {

std::string FolderRecordText(std::string_view identity) {
  return "Glent data folder secured, rules 1, folder " + std::string(identity) + "\n";
}

}  // namespace internal

}  // namespace glent::platform
