// The update target lookup: which agent version this device should run,
// asked of the agent API of the configured region.
#ifndef GLENT_INTERNAL_UPDATE_UPDATE_H_
#define GLENT_INTERNAL_UPDATE_UPDATE_H_

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "internal/helpers/logger.h"
#include "internal/regions/region.h"

namespace glent::update {

// The agent API's answer to "/target".
struct Target {
  regions::Region region;  // "region"
  std::string version;     // "target", compared with the build's version as it stands

  friend bool operator==(const Target&, const Target&) = default;
};

// Asks the agent API which version this device should run:
//   1. the hardware UUID from osqueryd (its error is returned as it is, and
//      nothing else happens);
//   2. the region of the configuration file, read with `logger` (null: a
//      discard logger); the reader's error is not examined, the region of the
//      record it returns is used;
//   3. GET https://<agent API host of the region>/target?arch=amd64&os=windows&uuid=<uuid>
//      with the pinned client and the install folder's roots.pem;
//   4. the body decoded by DecodeTarget, whatever the status.
// A body that is the JSON literal null gives no record and no error. Every
// error is the failing step's own, unwrapped.
Result<std::optional<Target>> GetTarget(helpers::Logger* logger);

// Decodes an answer body by the shared record rules (helpers/json_record.h):
// "region" goes through the region's own decoding, whose error ("invalid
// region: X", or its type error) ends decoding at once; "target" must be a
// text (null leaves it empty); other members are ignored, and a missing one
// leaves its field empty. The top-level null gives no record.
Result<std::optional<Target>> DecodeTarget(std::string_view body);

}  // namespace glent::update

#endif  // GLENT_INTERNAL_UPDATE_UPDATE_H_
