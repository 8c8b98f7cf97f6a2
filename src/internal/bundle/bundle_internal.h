// The archive's writing apart from the fixed items and the secrets' lookup,
// for WriteBundle and for tests that give items of their own.
#ifndef GLENT_INTERNAL_BUNDLE_BUNDLE_INTERNAL_H_
#define GLENT_INTERNAL_BUNDLE_BUNDLE_INTERNAL_H_

#include <vector>

#include "internal/bundle/bundle.h"
#include "internal/bundle/owner_only_file.h"
#include "internal/bundle/secrets.h"

namespace glent::bundle {

// The sizes WriteBundle keeps to (bundle.h); tests give smaller ones.
struct Limits {
  std::uint64_t archive = kMaxArchiveBytes;
  std::uint64_t manifest_reserve = kManifestReserve;
  std::size_t member = kMaxMemberBytes;
};

// Collects `items` into `file`, masks them with `secrets`, adds the manifest
// and commits the file; see WriteBundle.
Result<Written> WriteItems(OwnerOnlyFile& file, const std::vector<Item>& items,
                           const Secrets& secrets, const Limits& limits = {});

}  // namespace glent::bundle

#endif  // GLENT_INTERNAL_BUNDLE_BUNDLE_INTERNAL_H_
