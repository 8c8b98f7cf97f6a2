// The support bundle: what glent-doctor --bundle collects, item by item,
// and the one archive it writes.
#ifndef GLENT_INTERNAL_BUNDLE_BUNDLE_H_
#define GLENT_INTERNAL_BUNDLE_BUNDLE_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "internal/bundle/collection.h"

namespace glent::bundle {

// The archive's cap, its end records included. Every item has bounds of its
// own far below it; a member that would still pass it is left out (and
// named so in the manifest), never cut in the middle.
inline constexpr std::uint64_t kMaxArchiveBytes = std::uint64_t{20} << 20;
// Kept free under the cap for the manifest and the central directory while
// the items are added.
inline constexpr std::uint64_t kManifestReserve = std::uint64_t{1} << 20;
// The most bytes one member may take before it is compressed.
inline constexpr std::size_t kMaxMemberBytes = std::size_t{4} << 20;

// What the program that runs the bundle hands in.
struct Inputs {
  // The eight checkups as `glent-doctor --json` prints them. Their time is
  // their own (the HTTP client's connect and stall limits, osquery's).
  std::function<std::string()> checkups_json;
};

// One thing the bundle collects: a member of the archive.
struct Item {
  std::string member;       // "service.json"
  std::string source;       // where it comes from, as --bundle-list shows it
  std::string description;  // what it holds
  std::string bounds;       // its size and time bounds, in words
  std::chrono::seconds time_limit{10};
  // The member's text. Outside text in it goes through Collection::Text;
  // the whole text is masked once more as it goes into the archive.
  std::function<Result<std::string>(Collection&)> collect;
};

// Every item, in archive order (manifest.json comes last).
std::vector<Item> Items(const Inputs& inputs);

// What --bundle-list prints: one block per item.
std::string DescribeItems(const std::vector<Item>& items);

struct Written {
  std::uint64_t bytes = 0;   // the archive's size
  std::size_t members = 0;   // the manifest included
  std::size_t failed = 0;    // items whose member records an error
  std::size_t left_out = 0;  // members the cap kept out
};

// Creates the archive at `path` (new, owner-only; see owner_only_file.h)
// before anything is collected, so that a path it cannot write costs no
// collection; then collects every item, masks it, and writes it with the
// manifest. A failed item is recorded in its member and the manifest and the
// rest go on; only a failure to create or write the archive fails the call,
// and then no file is left at `path`.
Result<Written> WriteBundle(std::string_view path, const Inputs& inputs);

}  // namespace glent::bundle

#endif  // GLENT_INTERNAL_BUNDLE_BUNDLE_H_
