/*
 * Moves a PipeConnection's handle and both timeouts, leaving the source at -1, which is_open reads
 * as closed.
 */
#include "platform/pipe.h"

#include <utility>

namespace glent::platform {

PipeConnection::PipeConnection(PipeConnection&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      read_timeout_ms_(std::exchange(other.read_timeout_ms_, -1)),
      write_timeout_ms_(std::exchange(other.write_timeout_ms_, -1)) {}

PipeConnection& PipeConnection::operator=(PipeConnection&& other) noexcept {
  // On self-move nothing runs, so Close never touches the handle this object keeps; otherwise
  // Close runs before the handle is overwritten.
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, -1);
    read_timeout_ms_ = std::exchange(other.read_timeout_ms_, -1);
    write_timeout_ms_ = std::exchange(other.write_timeout_ms_, -1);
  }
  return *this;
}

PipeConnection::~PipeConnection() { Close(); }

bool PipeConnection::is_open() const { return handle_ != -1; }

}  // namespace glent::platform
