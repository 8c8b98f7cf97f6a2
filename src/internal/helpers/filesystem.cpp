#include "internal/helpers/filesystem.h"

#include <utility>

#include "internal/helpers/filesystem_internal.h"

namespace glent::helpers {

BoundedRead BoundedReadFile(std::string_view path, std::int64_t limit) {
  Result<platform::File> file = platform::File::OpenForReading(path);
  if (!file) return {{}, std::move(file.error())};
  return ReadAndClose(*file, limit);
}

}  // namespace glent::helpers
